/*
 * Builds a bar chart of operation times as one SVG text. time_bar_chart first scans the rows for
 * the smallest and largest positive time and derives a logarithmic axis of whole decades from
 * them. It then appends title, grid, rows and legend from top to bottom. Small helpers turn
 * numbers, labels and bars into elements, and axis_x maps both grid lines and bar ends, so the two
 * agree.
 */
#include "svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qlx_console {

namespace {

// Layout in SVG user units: labels lie left of x = 300 and the plot runs from 300 to 760. A row of
// 46 holds two bars of 16 with a margin of 4 above and 10 below.
const double LABEL_WIDTH = 300;
const double PLOT_WIDTH = 460;
const double ROW_HEIGHT = 46;
const double BAR_HEIGHT = 16;
const double TOP = 48;
const char OURS_COLOUR[] = "#2b6cb0";
const char REFERENCE_COLOUR[] = "#a0aec0";

std::string number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Position on the logarithmic axis from low to high (powers of ten).
double axis_x(double value, double low, double high) {
    // Equal ratios take equal distances: from 10 to 1000, the value 100 has share 0.5 and lands at
    // 300 + 230 = 530. Value and bounds must be positive, and low must differ from high.
    double share = (std::log10(value) - std::log10(low)) / (std::log10(high) - std::log10(low));
    return LABEL_WIDTH + share * PLOT_WIDTH;
}

std::string decade_text(double nanoseconds) {
    // Meant for powers of ten, which lose nothing when cut to a whole number from 1 ns up: 1e4
    // gives "10 us". Below 1 ns one decimal is kept, so that 0.1 does not turn into 0.
    if (nanoseconds >= 1e9) return std::to_string(static_cast<long long>(nanoseconds / 1e9)) + " s";
    if (nanoseconds >= 1e6) return std::to_string(static_cast<long long>(nanoseconds / 1e6)) + " ms";
    if (nanoseconds >= 1e3) return std::to_string(static_cast<long long>(nanoseconds / 1e3)) + " us";
    if (nanoseconds >= 1) return std::to_string(static_cast<long long>(nanoseconds)) + " ns";
    return number(nanoseconds) + " ns";
}

std::string text_element(double x, double y, const std::string& text, const char* anchor,
                         const char* colour, int size) {
    return "  <text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor +
           "\" fill=\"" + colour + "\" font-size=\"" + std::to_string(size) + "\">" +
           xml_escaped(text) + "</text>\n";
}

std::string bar(double y, double width, const char* colour) {
    return "  <rect x=\"" + number(LABEL_WIDTH) + "\" y=\"" + number(y) + "\" width=\"" +
           number(std::max(width, 1.0)) + "\" height=\"" + number(BAR_HEIGHT) + "\" fill=\"" +
           colour + "\"/>\n";
}

}  // namespace

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each input character is looked at once, so the ampersands added here are not escaped
        // again. Escaping the double quote also makes the result fit inside a double-quoted
        // attribute.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string time_text(double nanoseconds) {
    char text[32];
    if (nanoseconds >= 1e6) snprintf(text, sizeof text, "%.3f ms", nanoseconds / 1e6);
    else if (nanoseconds >= 1e3) snprintf(text, sizeof text, "%.2f us", nanoseconds / 1e3);
    else snprintf(text, sizeof text, "%.1f ns", nanoseconds);
    return text;
}

std::string time_bar_chart(const std::string& title, const std::vector<ChartRow>& rows) {
    double smallest = 0, largest = 0;
    for (const ChartRow& row : rows) {
        for (double value : {row.ours, row.reference}) {
            // Zero or less means no time and has no logarithm, so it does not influence the axis.
            // A smallest of 0 stands for "none found yet".
            if (value <= 0) continue;
            smallest = smallest == 0 ? value : std::min(smallest, value);
            largest = std::max(largest, value);
        }
    }
    // With no positive time both become 1, which gives an axis from 0.1 to 10 instead of a
    // logarithm of zero.
    if (smallest <= 0) smallest = largest = 1;
    // Whole decades, with room right of the longest bar for its text.
    double low = std::pow(10.0, std::floor(std::log10(smallest / 2)));
    // Times from 200 to 3000 give 100 to 100000: 200 / 2 is 100, and 3000 * 8 = 24000 rounds up to
    // the next decade. Halving and multiplying also keep low below high, even when all the times
    // are equal.
    double high = std::pow(10.0, std::ceil(std::log10(largest * 8)));
    // The 56 below the rows holds the decade labels, the axis caption and the legend, so two rows
    // make a height of 48 + 92 + 56 = 196.
    double height = TOP + ROW_HEIGHT * static_cast<double>(rows.size()) + 56;
    double width = LABEL_WIDTH + PLOT_WIDTH + 20;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
                      "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(width) + " " +
                      number(height) + "\" font-family=\"DejaVu Sans, sans-serif\">\n"
                      "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += text_element(width / 2, 24, title, "middle", "black", 13);
    double plot_bottom = TOP + ROW_HEIGHT * static_cast<double>(rows.size());
    // The small tolerance keeps the last grid line when repeated multiplication by 10 ends
    // slightly above high.
    for (double decade = low; decade <= high * 1.0001; decade *= 10) {
        double x = axis_x(decade, low, high);
        svg += "  <line x1=\"" + number(x) + "\" y1=\"" + number(TOP - 6) + "\" x2=\"" +
               number(x) + "\" y2=\"" + number(plot_bottom) + "\" stroke=\"#e2e8f0\"/>\n";
        svg += text_element(x, plot_bottom + 16, decade_text(decade), "middle", "black", 10);
    }
    svg += text_element(LABEL_WIDTH + PLOT_WIDTH / 2, plot_bottom + 34,
                        "time per operation (log scale)", "middle", "black", 11);
    for (size_t i = 0; i < rows.size(); ++i) {
        const ChartRow& row = rows[i];
        double y = TOP + ROW_HEIGHT * static_cast<double>(i);
        svg += text_element(LABEL_WIDTH - 8, y + BAR_HEIGHT + 4, row.label, "end", "black", 11);
        // axis_x returns a position, while a bar needs its length from the plot's left edge, hence
        // the subtraction.
        double ours_width = axis_x(row.ours, low, high) - LABEL_WIDTH;
        svg += bar(y + 4, ours_width, OURS_COLOUR);
        svg += text_element(LABEL_WIDTH + ours_width + 4, y + 4 + BAR_HEIGHT - 4,
                            "ours " + time_text(row.ours), "start", "black", 10);
        // A reference of zero or less means there is none; the row keeps its height and a note
        // takes the place of the second bar.
        if (row.reference > 0) {
            double reference_width = axis_x(row.reference, low, high) - LABEL_WIDTH;
            // Starts exactly where the first bar ends, so the two touch and read as a pair.
            svg += bar(y + 4 + BAR_HEIGHT, reference_width, REFERENCE_COLOUR);
            std::string name = row.reference_name.empty() ? "reference" : row.reference_name;
            svg += text_element(LABEL_WIDTH + reference_width + 4, y + 4 + 2 * BAR_HEIGHT - 4,
                                name + " " + time_text(row.reference), "start", "#4a5568", 10);
        } else {
            svg += text_element(LABEL_WIDTH + 4, y + 4 + 2 * BAR_HEIGHT - 4,
                                "(no reference in this run)", "start", "#4a5568", 10);
        }
    }
    // The legend, as in the benchmark charts.
    double legend_y = height - 14;
    svg += "  <rect x=\"" + number(LABEL_WIDTH) + "\" y=\"" + number(legend_y - 9) +
           "\" width=\"12\" height=\"10\" fill=\"" + OURS_COLOUR + "\"/>\n";
    svg += text_element(LABEL_WIDTH + 16, legend_y, "ours", "start", "black", 10);
    svg += "  <rect x=\"" + number(LABEL_WIDTH + 60) + "\" y=\"" + number(legend_y - 9) +
           "\" width=\"12\" height=\"10\" fill=\"" + REFERENCE_COLOUR + "\"/>\n";
    svg += text_element(LABEL_WIDTH + 76, legend_y, "reference", "start", "black", 10);
    svg += "</svg>\n";
    return svg;
}

}  // namespace qlx_console
