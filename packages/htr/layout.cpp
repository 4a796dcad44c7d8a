#include "htr/detail.hpp"
#include "htr/htr.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vesk::htr {

namespace {

// The name without its namespace prefix: PAGE and ALTO files use default namespaces, prefixes or none.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_element(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node) == name;
}

// The next element after node in document order, staying below root (iterative: deep files cannot
// exhaust the stack).
pugi::xml_node next_element(pugi::xml_node node, const pugi::xml_node& root) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) return child;
  }
  while (node && node != root) {
    for (pugi::xml_node sibling = node.next_sibling(); sibling; sibling = sibling.next_sibling()) {
      if (sibling.type() == pugi::node_element) return sibling;
    }
    node = node.parent();
  }
  return {};
}

// Call fn on root and every element below it, in document order.
template <class Fn>
void walk(const pugi::xml_node& root, Fn&& fn) {
  for (pugi::xml_node node = root; node; node = next_element(node, root)) fn(node);
}

// The element's own text before its first child element (character data and CDATA).
std::string leading_text(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

// The value of a present, non-empty attribute.
std::optional<std::string> attribute(const pugi::xml_node& element, const char* name) {
  pugi::xml_attribute attr = element.attribute(name);
  if (!attr || *attr.value() == '\0') return std::nullopt;
  return std::string(attr.value());
}

// An id from the first attribute present, else the prefix and the running number.
std::string id_of(const pugi::xml_node& element, std::initializer_list<const char*> names, const char* prefix,
                  size_t recorded) {
  for (const char* name : names) {
    if (auto value = attribute(element, name)) return *value;
  }
  return prefix + std::to_string(recorded + 1);
}

std::optional<long long> whole_number(const char* text) {
  std::string_view view = core::trim(text);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size() || view.empty()) return std::nullopt;
  return value;
}

// The polygon of an element: its points, else the rectangle of whole-number HPOS, VPOS, WIDTH, HEIGHT.
std::optional<std::string> polygon_of(const pugi::xml_node& element) {
  if (!element) return std::nullopt;
  if (auto points = attribute(element, "points")) {
    std::string trimmed = detail::trim_text(*points);
    if (!trimmed.empty()) return trimmed;
  }
  long long box[4];
  const char* names[4] = {"HPOS", "VPOS", "WIDTH", "HEIGHT"};
  for (int i = 0; i < 4; ++i) {
    pugi::xml_attribute attr = element.attribute(names[i]);
    if (!attr) return std::nullopt;
    auto value = whole_number(attr.value());
    if (!value) return std::nullopt;
    box[i] = *value;
  }
  const long long x0 = box[0], y0 = box[1];
  long long x1 = 0, y1 = 0;
  if (__builtin_add_overflow(x0, box[2], &x1) || __builtin_add_overflow(y0, box[3], &y1)) return std::nullopt;
  const std::string a = std::to_string(x0), b = std::to_string(y0), c = std::to_string(x1), d = std::to_string(y1);
  return a + "," + b + " " + c + "," + b + " " + c + "," + d + " " + a + "," + d;
}

// The points of an element's first direct child named Coords.
std::optional<std::string> coords_child(const pugi::xml_node& element) {
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (is_element(child, "Coords")) return polygon_of(child);
  }
  return std::nullopt;
}

// Read and parse a layout file; a file that is not well-formed XML fails with the reader's description.
class LayoutDocument {
 public:
  explicit LayoutDocument(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw core::NotFound("layout XML not found: " + path.string());
    const std::string bytes = core::read_file(path);
    pugi::xml_parse_result parsed = doc_.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
    if (!parsed) {
      throw LayoutXmlError(std::string(parsed.description()) + ": " + position(bytes, parsed.offset));
    }
    if (parsed.encoding == pugi::encoding_utf8) {
      std::string_view text = bytes;
      if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
      if (!core::is_valid_utf8(text)) throw LayoutXmlError("not well-formed (invalid UTF-8 bytes)");
    }
  }

  pugi::xml_node root() const { return doc_.document_element(); }

 private:
  static std::string position(const std::string& bytes, ptrdiff_t offset) {
    const size_t end = std::min(static_cast<size_t>(std::max<ptrdiff_t>(offset, 0)), bytes.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < end; ++i) {
      if (bytes[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  pugi::xml_document doc_;
};

std::string transcript_of(const std::vector<LayoutLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (line.text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line.text;
  }
  return out;
}

// Call enter on root and every element below it in document order, and leave once an element's whole subtree
// has been seen. Iterative, and each node is stepped over a bounded number of times: deep files cannot exhaust
// the stack nor make the walk slower than linear.
template <class Enter, class Leave>
void traverse(const pugi::xml_node& root, Enter&& enter, Leave&& leave) {
  auto element_from = [](pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
  };
  pugi::xml_node node = root;
  enter(node);
  for (;;) {
    if (pugi::xml_node child = element_from(node.first_child())) {
      node = child;
      enter(node);
      continue;
    }
    for (;;) {
      leave(node);
      if (node == root) return;
      if (pugi::xml_node sibling = element_from(node.next_sibling())) {
        node = sibling;
        enter(node);
        break;
      }
      node = node.parent();
    }
  }
}

// A region nested in another lists its lines under each enclosing region, and a line nested in another gives
// its words to both, so the records grow with the nesting depth times the lines. Past this many, the file is
// refused rather than read for minutes: real pages hold a few thousand lines nested a few levels deep.
constexpr size_t MAX_LAYOUT_RECORDS = 2'000'000;

struct PendingLine {
  pugi::xml_node node;
  std::vector<size_t> pieces;  // indices into the word texts, in document order
};

struct PendingRegion {
  pugi::xml_node node;
  LayoutRegion region;
  std::vector<size_t> lines;  // indices into the distinct lines, in document order
};

// Read every region element and its descendant lines in one pass; the format decides ids, types and coords.
// A line's text is its word and glyph texts (Unicode) or ALTO word contents (String, SP), else its own text.
template <class RegionFields, class LineCoords>
Layout read_layout(const pugi::xml_node& root, const char* format, const char* region_name,
                   std::initializer_list<const char*> id_names, RegionFields&& region_fields,
                   LineCoords&& line_coords) {
  std::vector<PendingRegion> regions;
  std::vector<PendingLine> lines;
  std::vector<std::string> pieces;
  std::vector<size_t> open_regions;
  std::vector<size_t> open_lines;
  size_t records = 0;
  auto count = [&](size_t more) {
    records += more;
    if (records > MAX_LAYOUT_RECORDS) {
      throw LayoutXmlError("regions or lines nested too deeply: more than " + std::to_string(MAX_LAYOUT_RECORDS) +
                           " line records");
    }
  };
  auto add_piece = [&](std::string text) {
    if (text.empty() || open_lines.empty()) return;
    count(open_lines.size());
    pieces.push_back(std::move(text));
    for (size_t line : open_lines) lines[line].pieces.push_back(pieces.size() - 1);
  };
  traverse(
      root,
      [&](const pugi::xml_node& node) {
        if (node.type() != pugi::node_element) return;
        std::string_view name = local_name(node);
        if (name == region_name) {
          PendingRegion pending{node, {}, {}};
          pending.region.id = id_of(node, id_names, "r", regions.size());
          region_fields(node, pending.region);
          regions.push_back(std::move(pending));
          open_regions.push_back(regions.size() - 1);
        } else if (name == "TextLine") {
          count(open_regions.size() + 1);
          lines.push_back({node, {}});
          for (size_t region : open_regions) regions[region].lines.push_back(lines.size() - 1);
          open_lines.push_back(lines.size() - 1);
        } else if (name == "Unicode") {
          add_piece(detail::trim_text(leading_text(node)));
        } else if (name == "String" || name == "SP") {
          if (pugi::xml_attribute content = node.attribute("CONTENT")) add_piece(detail::trim_text(content.value()));
        }
      },
      [&](const pugi::xml_node& node) {
        if (!open_regions.empty() && regions[open_regions.back()].node == node) open_regions.pop_back();
        if (!open_lines.empty() && lines[open_lines.back()].node == node) open_lines.pop_back();
      });

  // Each distinct line is read once, however many regions list it.
  std::vector<std::string> texts(lines.size());
  std::vector<std::optional<std::string>> coords(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].pieces.empty()) {
      texts[i] = detail::trim_text(leading_text(lines[i].node));
    } else {
      for (size_t piece : lines[i].pieces) {
        if (!texts[i].empty()) texts[i] += ' ';
        texts[i] += pieces[piece];
      }
    }
    coords[i] = line_coords(lines[i].node);
  }

  Layout layout;
  layout.format = format;
  // Regions in document order, each after its lines; unnamed lines are numbered over the whole list.
  for (auto& pending : regions) {
    for (size_t index : pending.lines) {
      LayoutLine line;
      line.id = id_of(lines[index].node, id_names, "l", layout.lines.size());
      line.region_id = pending.region.id;
      line.text = texts[index];
      line.coords = coords[index];
      if (!line.text.empty()) ++pending.region.line_count;
      layout.lines.push_back(std::move(line));
    }
    layout.regions.push_back(std::move(pending.region));
  }
  layout.transcript = transcript_of(layout.lines);
  return layout;
}

Layout read_page(const pugi::xml_node& root) {
  return read_layout(
      root, "PAGE", "TextRegion", {"id", "ID"},
      [](const pugi::xml_node& node, LayoutRegion& region) {
        if (pugi::xml_attribute type = node.attribute("type")) region.type = type.value();
        region.coords = coords_child(node);
      },
      coords_child);
}

Layout read_alto(const pugi::xml_node& root) {
  return read_layout(
      root, "ALTO", "TextBlock", {"ID"},
      [](const pugi::xml_node& node, LayoutRegion& region) {
        region.type = "block";
        region.coords = polygon_of(node);
      },
      polygon_of);
}

core::Json optional_text(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

core::Json Layout::regions_json() const {
  core::Json out = core::Json::array();
  for (const auto& region : regions) {
    core::Json item = core::Json::object();
    item["id"] = region.id;
    item["type"] = optional_text(region.type);
    item["coords"] = optional_text(region.coords);
    item["line_count"] = region.line_count;
    out.push_back(std::move(item));
  }
  return out;
}

core::Json Layout::lines_json() const {
  core::Json out = core::Json::array();
  for (const auto& line : lines) {
    core::Json item = core::Json::object();
    item["id"] = line.id;
    item["region_id"] = line.region_id;
    item["text"] = line.text;
    item["coords"] = optional_text(line.coords);
    out.push_back(std::move(item));
  }
  return out;
}

core::Json Layout::as_dict() const {
  core::Json out = core::Json::object();
  out["format"] = format;
  out["regions"] = regions_json();
  out["lines"] = lines_json();
  out["transcript"] = transcript;
  return out;
}

Layout parse_page_xml(const fs::path& path) {
  LayoutDocument doc(path);
  return read_page(doc.root());
}

Layout parse_alto_xml(const fs::path& path) {
  LayoutDocument doc(path);
  return read_alto(doc.root());
}

Layout parse_layout_xml(const fs::path& path) {
  LayoutDocument doc(path);
  const pugi::xml_node root = doc.root();
  std::string root_name(local_name(root));
  std::transform(root_name.begin(), root_name.end(), root_name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool alto_elements = false;
  bool page_regions = false;
  walk(root, [&](const pugi::xml_node& node) {
    std::string_view name = local_name(node);
    if (name == "Layout" || name == "TextBlock") alto_elements = true;
    if (name == "TextRegion") page_regions = true;
  });
  // A TextRegion anywhere means PAGE, whatever else the file holds.
  const bool alto = !page_regions && (root_name.find("alto") != std::string::npos || alto_elements);
  return alto ? read_alto(root) : read_page(root);
}

}  // namespace vesk::htr
