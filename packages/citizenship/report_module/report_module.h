#pragma once

// The report plug-in (lib/vesk/libvesk_report.so): lays out a report description (JSON) as a PDF with Cairo,
// text set by Pango. Only C types cross the boundary.

#include <stddef.h>

#define VESK_REPORT_PDF_SYMBOL "vesk_report_pdf"
#define VESK_REPORT_FREE_SYMBOL "vesk_report_free"

extern "C" {
// Render the layout; on success 0 and *out (freed with vesk_report_free) holding *out_size bytes of PDF; on
// failure non-zero and the reason in `error`.
typedef int (*vesk_report_pdf_fn)(const char* layout_json, unsigned char** out, size_t* out_size, char* error,
                                  size_t error_size);
typedef void (*vesk_report_free_fn)(unsigned char* bytes);
}
