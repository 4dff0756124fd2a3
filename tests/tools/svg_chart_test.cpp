// The bench command's chart: one bar per measurement, the reference's
// beside ours, every text escaped, on whole decades.
#include <gtest/gtest.h>

#include <string>

#include "svg_chart.h"

namespace qlx_console {
namespace {

size_t count_of_text(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(SvgChart, TimesInTheTablesForm) {
    const struct {
        double nanoseconds;
        const char* text;
    } rows[] = {{1.6, "1.6 ns"},           {79.94, "79.9 ns"},       {999.9, "999.9 ns"},
                {1310, "1.31 us"},         {380160, "380.16 us"},    {3474000, "3.474 ms"}};
    for (const auto& row : rows) EXPECT_EQ(time_text(row.nanoseconds), row.text);
}

TEST(SvgChart, BarsForOursAndTheReferenceWhereThereIsOne) {
    std::string svg = time_bar_chart(
        "bench <run> & more", {{"round trip", 118.9, 0, ""}, {"channel \"60 KiB\"", 626.7, 785.8, "memcpy"}});
    EXPECT_EQ(svg.compare(0, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
    // The background, three bars and two legend keys.
    EXPECT_EQ(count_of_text(svg, "<rect "), 6u);
    EXPECT_EQ(count_of_text(svg, "fill=\"#2b6cb0\""), 3u);  // ours: two bars and the key
    EXPECT_NE(svg.find(">ours 118.9 ns<"), std::string::npos);
    EXPECT_NE(svg.find(">(no reference in this run)<"), std::string::npos);
    EXPECT_NE(svg.find(">memcpy 785.8 ns<"), std::string::npos);
    EXPECT_NE(svg.find(">bench &lt;run&gt; &amp; more<"), std::string::npos);
    EXPECT_NE(svg.find(">channel &quot;60 KiB&quot;<"), std::string::npos);
    EXPECT_EQ(svg.find("<run>"), std::string::npos);
    // From the decade below the smallest to room beyond the largest.
    EXPECT_NE(svg.find(">10 ns<"), std::string::npos);
    EXPECT_NE(svg.find(">10 us<"), std::string::npos);
}

TEST(SvgChart, ALongerTimeHasALongerBar) {
    std::string svg = time_bar_chart("t", {{"a", 100, 1000, "r"}});
    auto width_of = [&](const char* colour) {
        size_t at = svg.find(std::string("fill=\"") + colour + "\"/>");
        size_t width = svg.rfind("width=\"", at);
        return std::stod(svg.substr(width + 7));
    };
    EXPECT_LT(width_of("#2b6cb0"), width_of("#a0aec0"));
}

}  // namespace
}  // namespace qlx_console
