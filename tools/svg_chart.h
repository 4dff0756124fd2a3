// A small SVG writer for the bench command's chart: grouped horizontal bars,
// ours beside the reference, on a logarithmic axis, in the form of the
// benchmark charts in docs/ (which bench/report.py draws with matplotlib; the
// tool is C++ and needs nothing more than text for one chart).
#ifndef QLX_CONSOLE_SVG_CHART_H
#define QLX_CONSOLE_SVG_CHART_H

#include <string>
#include <vector>

namespace qlx_console {

struct ChartRow {
    std::string label;
    double ours = 0;       // above 0
    double reference = 0;  // above 0, or 0 for a row without a reference
    std::string reference_name;  // in the bar's text ("memcpy"); may be empty
};

// The whole SVG document; values are nanoseconds, shown with their unit.
std::string time_bar_chart(const std::string& title, const std::vector<ChartRow>& rows);

// "79.9 ns", "1.31 us", "3.474 ms": the benchmark tables' form.
std::string time_text(double nanoseconds);

// Text for an SVG element's content or attribute.
std::string xml_escaped(const std::string& text);

}  // namespace qlx_console

#endif
