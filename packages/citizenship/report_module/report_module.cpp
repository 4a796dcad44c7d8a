// The report plug-in: a report description laid out on A4 pages with Cairo, every text set by Pango (so that
// accents, wrapping and font fallback are the library's, not ours).
#include "report_module.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <nlohmann/json.hpp>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#define VESK_REPORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Json = nlohmann::json;

// A4 in PostScript points.
constexpr double PAGE_W = 595.28;
constexpr double PAGE_H = 841.89;
constexpr double MARGIN = 56.0;
constexpr double FOOTER = 24.0;

constexpr const char* FONT_TITLE = "DejaVu Sans Bold 20";
constexpr const char* FONT_SUBTITLE = "DejaVu Sans 11";
constexpr const char* FONT_HEADING = "DejaVu Sans Bold 14";
constexpr const char* FONT_SUBHEADING = "DejaVu Sans Bold 11.5";
constexpr const char* FONT_BODY = "DejaVu Serif 10.5";
constexpr const char* FONT_SMALL = "DejaVu Sans 8";
constexpr const char* FONT_SMALL_BOLD = "DejaVu Sans Bold 8";
constexpr const char* FONT_BOX_NAME = "DejaVu Sans Bold 11.5";
constexpr const char* FONT_BOX_ROLE = "DejaVu Sans Oblique 9";

struct Rgb {
  double r, g, b;
};
constexpr Rgb INK{0.13, 0.13, 0.13};
constexpr Rgb GREY{0.35, 0.35, 0.35};
constexpr Rgb RULE{0.6, 0.6, 0.6};
constexpr Rgb BOX_LINE{0.2, 0.29, 0.37};
constexpr Rgb BOX_FILL{0.955, 0.965, 0.975};
constexpr Rgb NOTE_LINE{0.71, 0.54, 0.0};
constexpr Rgb NOTE_FILL{0.99, 0.965, 0.89};
constexpr Rgb HEAD_FILL{0.91, 0.925, 0.937};
constexpr Rgb MARK_FILL{0.984, 0.914, 0.906};

std::string text_of(const Json& j) { return j.is_string() ? j.get<std::string>() : (j.is_null() ? "" : j.dump()); }

std::string member_text(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it == j.end() ? "" : text_of(*it);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

class Pages {
 public:
  Pages(cairo_t* cr, std::string page_label) : cr_(cr), page_label_(std::move(page_label)) {}

  double width() const { return PAGE_W - 2 * MARGIN; }
  double bottom() const { return PAGE_H - MARGIN - FOOTER; }

  // A layout of `text` wrapped to `w` points; the caller unrefs it.
  PangoLayout* layout(const std::string& text, const char* font, double w) {
    PangoLayout* l = pango_cairo_create_layout(cr_);
    // Sizes are in points on a page measured in points: 72 units per inch, not the screen's 96.
    pango_cairo_context_set_resolution(pango_layout_get_context(l), 72);
    pango_layout_context_changed(l);
    PangoFontDescription* d = pango_font_description_from_string(font);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_width(l, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(l, text.c_str(), -1);
    return l;
  }

  static double height(PangoLayout* l) {
    int w = 0, h = 0;
    pango_layout_get_size(l, &w, &h);
    return h / static_cast<double>(PANGO_SCALE);
  }

  void draw(PangoLayout* l, double x, double top, Rgb color = INK) {
    cairo_set_source_rgb(cr_, color.r, color.g, color.b);
    cairo_move_to(cr_, x, top);
    pango_cairo_show_layout(cr_, l);
  }

  void rect(double x, double top, double w, double h, Rgb fill, const Rgb* line, double line_width = 0.8) {
    cairo_rectangle(cr_, x, top, w, h);
    cairo_set_source_rgb(cr_, fill.r, fill.g, fill.b);
    if (line) {
      cairo_fill_preserve(cr_);
      cairo_set_source_rgb(cr_, line->r, line->g, line->b);
      cairo_set_line_width(cr_, line_width);
      cairo_stroke(cr_);
    } else {
      cairo_fill(cr_);
    }
  }

  // Start a new page when `h` more points do not fit below y.
  bool ensure(double h) {
    if (y + h <= bottom() || y <= MARGIN + 1) return false;
    finish_page();
    cairo_show_page(cr_);
    ++page_;
    y = MARGIN;
    return true;
  }

  void finish_page() {
    PangoLayout* l = layout(page_label_ + " " + std::to_string(page_), FONT_SMALL, width());
    pango_layout_set_alignment(l, PANGO_ALIGN_CENTER);
    draw(l, MARGIN, PAGE_H - MARGIN - FOOTER / 2, GREY);
    g_object_unref(l);
  }

  void text_block(const std::string& text, const char* font, double before, double after, Rgb color = INK,
                  double indent = 0) {
    PangoLayout* l = layout(text, font, width() - indent);
    double h = height(l);
    y += before;
    ensure(h);
    draw(l, MARGIN + indent, y, color);
    y += h + after;
    g_object_unref(l);
  }

  void heading(const std::string& text) {
    PangoLayout* l = layout(text, FONT_HEADING, width());
    double h = height(l);
    y += 14;
    ensure(h + 40);  // keep a heading with what follows it
    draw(l, MARGIN, y, BOX_LINE);
    y += h + 3;
    cairo_set_source_rgb(cr_, RULE.r, RULE.g, RULE.b);
    cairo_set_line_width(cr_, 0.6);
    cairo_move_to(cr_, MARGIN, y);
    cairo_line_to(cr_, MARGIN + width(), y);
    cairo_stroke(cr_);
    y += 8;
    g_object_unref(l);
  }

  void note(const std::string& text) {
    const double pad = 8;
    PangoLayout* l = layout(text, FONT_BODY, width() - 2 * pad);
    double h = height(l) + 2 * pad;
    y += 4;
    ensure(h);
    rect(MARGIN, y, width(), h, NOTE_FILL, &NOTE_LINE);
    draw(l, MARGIN + pad, y + pad);
    y += h + 8;
    g_object_unref(l);
  }

  void list(const Json& items) {
    for (const auto& item : items) {
      PangoLayout* bullet = layout("\u2022", FONT_BODY, 10);
      PangoLayout* l = layout(text_of(item), FONT_BODY, width() - 14);
      double h = height(l);
      ensure(h);
      draw(bullet, MARGIN + 2, y);
      draw(l, MARGIN + 14, y);
      y += h + 2.5;
      g_object_unref(bullet);
      g_object_unref(l);
    }
    y += 4;
  }

  // One box per generation, the oldest on top, joined by arrows pointing down the line.
  void pedigree(const Json& boxes) {
    const double box_w = 300, pad = 7, gap = 18;
    const double x = MARGIN + (width() - box_w) / 2;
    bool first = true;
    y += 6;
    for (const auto& box : boxes) {
      PangoLayout* name = layout(member_text(box, "title"), FONT_BOX_NAME, box_w - 2 * pad);
      PangoLayout* role = layout(member_text(box, "subtitle"), FONT_BOX_ROLE, box_w - 2 * pad);
      std::string joined;
      if (box.contains("lines") && box["lines"].is_array()) {
        for (const auto& line : box["lines"]) joined += (joined.empty() ? "" : "\n") + text_of(line);
      }
      PangoLayout* facts = layout(joined, FONT_SMALL, box_w - 2 * pad);
      for (PangoLayout* l : {name, role, facts}) pango_layout_set_alignment(l, PANGO_ALIGN_CENTER);
      double h = 2 * pad + height(name) + 2 + height(role) + (joined.empty() ? 0 : 3 + height(facts));
      bool moved = ensure(h + (first ? 0 : gap));
      if (!first && !moved) {
        // The arrow from the box above to this one.
        double cx = MARGIN + width() / 2;
        cairo_set_source_rgb(cr_, BOX_LINE.r, BOX_LINE.g, BOX_LINE.b);
        cairo_set_line_width(cr_, 1.2);
        cairo_move_to(cr_, cx, y);
        cairo_line_to(cr_, cx, y + gap - 1);
        cairo_stroke(cr_);
        cairo_move_to(cr_, cx - 4, y + gap - 6);
        cairo_line_to(cr_, cx, y + gap - 1);
        cairo_line_to(cr_, cx + 4, y + gap - 6);
        cairo_stroke(cr_);
        y += gap;
      }
      first = false;
      cairo_new_path(cr_);
      const double r = 6;
      cairo_arc(cr_, x + box_w - r, y + r, r, -G_PI / 2, 0);
      cairo_arc(cr_, x + box_w - r, y + h - r, r, 0, G_PI / 2);
      cairo_arc(cr_, x + r, y + h - r, r, G_PI / 2, G_PI);
      cairo_arc(cr_, x + r, y + r, r, G_PI, 3 * G_PI / 2);
      cairo_close_path(cr_);
      cairo_set_source_rgb(cr_, BOX_FILL.r, BOX_FILL.g, BOX_FILL.b);
      cairo_fill_preserve(cr_);
      cairo_set_source_rgb(cr_, BOX_LINE.r, BOX_LINE.g, BOX_LINE.b);
      cairo_set_line_width(cr_, 1.2);
      cairo_stroke(cr_);
      double ty = y + pad;
      draw(name, x + pad, ty);
      ty += height(name) + 2;
      draw(role, x + pad, ty, GREY);
      ty += height(role) + 3;
      if (!joined.empty()) draw(facts, x + pad, ty);
      y += h;
      g_object_unref(name);
      g_object_unref(role);
      g_object_unref(facts);
    }
    y += 10;
  }

  void table(const Json& block) {
    const Json& columns = block["columns"];
    const Json& widths = block["widths"];
    const Json& marks = block.contains("marks") ? block["marks"] : Json::array();
    const size_t n = columns.size();
    std::vector<double> w(n, width() / static_cast<double>(n ? n : 1));
    if (widths.is_array() && widths.size() == n) {
      for (size_t i = 0; i < n; ++i) w[i] = widths[i].get<double>() * width();
    }
    const double pad = 3;
    auto row_out = [&](const Json& cells, const char* font, Rgb fill, bool filled) {
      std::vector<PangoLayout*> layouts;
      double h = 0;
      for (size_t i = 0; i < n; ++i) {
        std::string cell = i < cells.size() ? text_of(cells[i]) : "";
        layouts.push_back(layout(cell, font, w[i] - 2 * pad));
        h = std::max(h, height(layouts.back()));
      }
      h += 2 * pad;
      bool moved = ensure(h);
      double x = MARGIN;
      for (size_t i = 0; i < n; ++i) {
        if (filled) rect(x, y, w[i], h, fill, nullptr);
        cairo_rectangle(cr_, x, y, w[i], h);
        cairo_set_source_rgb(cr_, RULE.r, RULE.g, RULE.b);
        cairo_set_line_width(cr_, 0.5);
        cairo_stroke(cr_);
        draw(layouts[i], x + pad, y + pad);
        x += w[i];
        g_object_unref(layouts[i]);
      }
      y += h;
      return moved;
    };
    y += 2;
    ensure(60);
    row_out(columns, FONT_SMALL_BOLD, HEAD_FILL, true);
    size_t index = 0;
    for (const auto& row : block["rows"]) {
      bool marked = marks.is_array() && index < marks.size() && marks[index] == true;
      // A row that starts a new page repeats the header above it.
      double h = 0;
      for (size_t i = 0; i < n; ++i) {
        PangoLayout* l = layout(i < row.size() ? text_of(row[i]) : "", FONT_SMALL, w[i] - 2 * pad);
        h = std::max(h, height(l));
        g_object_unref(l);
      }
      if (ensure(h + 2 * pad)) row_out(columns, FONT_SMALL_BOLD, HEAD_FILL, true);
      row_out(row, FONT_SMALL, MARK_FILL, marked);
      ++index;
    }
    y += 8;
  }

  double y = MARGIN;

 private:
  cairo_t* cr_;
  std::string page_label_;
  int page_ = 1;
};

void set_error(char* error, size_t size, const std::string& text) {
  if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

}  // namespace

VESK_REPORT_EXPORT int vesk_report_pdf(const char* layout_json, unsigned char** out, size_t* out_size, char* error,
                                       size_t error_size) {
  try {
    Json spec = Json::parse(layout_json);
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &pdf, PAGE_W, PAGE_H);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, member_text(spec, "title").c_str());
    cairo_t* cr = cairo_create(surface);
    {
      Pages pages(cr, member_text(spec, "page_label"));
      pages.text_block(member_text(spec, "title"), FONT_TITLE, 0, 4, BOX_LINE);
      pages.text_block(member_text(spec, "subtitle"), FONT_SUBTITLE, 0, 10, GREY);
      for (const auto& block : spec["blocks"]) {
        const std::string type = member_text(block, "type");
        if (type == "heading") {
          pages.heading(member_text(block, "text"));
        } else if (type == "subheading") {
          pages.text_block(member_text(block, "text"), FONT_SUBHEADING, 6, 3);
        } else if (type == "paragraph") {
          pages.text_block(member_text(block, "text"), FONT_BODY, 0, 6);
        } else if (type == "note") {
          pages.note(member_text(block, "text"));
        } else if (type == "list") {
          pages.list(block["items"]);
        } else if (type == "pedigree") {
          pages.pedigree(block["boxes"]);
        } else if (type == "table") {
          pages.table(block);
        }
      }
      pages.finish_page();
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      set_error(error, error_size, cairo_status_to_string(status));
      return 1;
    }
    auto* bytes = static_cast<unsigned char*>(std::malloc(pdf.size() ? pdf.size() : 1));
    if (!bytes) {
      set_error(error, error_size, "out of memory");
      return 1;
    }
    std::memcpy(bytes, pdf.data(), pdf.size());
    *out = bytes;
    *out_size = pdf.size();
    return 0;
  } catch (const std::exception& e) {
    // Nothing may cross the C boundary as an exception: the reason goes back as text.
    set_error(error, error_size, e.what());
    return 1;
  }
}

VESK_REPORT_EXPORT void vesk_report_free(unsigned char* bytes) { std::free(bytes); }
