/*
 * Turns a finished Report into text, once as fixed-width columns and once as Markdown tables. Both
 * walk the sections in the order they were added, scale the times from ns by the section's
 * divisor, and put findings and warnings last. The two base times, directNs and protectNs, have to
 * be set before this, or the ratio columns show only a dash.
 */
#include "bench/report.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace bench {

// Cuts the result at 255 characters; longer texts are joined from several calls.
PRINTF_FORMAT(1, 2) std::string Format(const char *format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

namespace {

// Fewer decimals as values grow, to keep columns short: 45.678 gives 45.68, 456.78 gives 456.8 and
// 1234.6 gives 1235.
std::string Number(double value) {
    if (value >= 1000)
        return Format("%.0f", value);
    if (value >= 100)
        return Format("%.1f", value);
    return Format("%.2f", value);
}

// A base of 0 means that it was not measured, so there is nothing to divide by.
std::string Ratio(double value, double base) { return base > 0 ? Format("%.2f", value / base) : "-"; }

} // namespace

std::string Plain(const Report &report, const Options &options) {
    std::ostringstream out;
    out << "Pacewarden benchmark: " << report.target << "\n";
    out << "plugin: " << report.plugin << "\n";
    out << "each row: " << options.runs << " runs of N iterations (a run ~" << options.runSeconds * 1000
        << " ms); time per iteration\n";
    char line[256];
    for (const Section &section : report.sections) {
        std::snprintf(line, sizeof(line), "\n%-58s %10s %10s %10s %9s %9s\n", section.title.c_str(),
                      ("min " + section.unit).c_str(), ("median " + section.unit).c_str(),
                      ("p90 " + section.unit).c_str(), "x direct", "x protect");
        out << line;
        for (const Line &row : section.lines) {
            const double d = section.divisor;
            // A median of exactly 0 with a note marks a row that has only text to show, such as a
            // memory size.
            if (row.spread.median == 0 && !row.note.empty()) {
                std::snprintf(line, sizeof(line), "  %-56s %s\n", row.label.c_str(), row.note.c_str());
            } else {
                // The strings made here live until the call returns, so their c_str() pointers
                // stay valid for it. Only the times are divided by d; the ratios take the
                // undivided median, because their bases are in ns as well: 2500 ns in a "us"
                // section prints as 2.50, yet against a base of 1000 its ratio is 2.50 too.
                std::snprintf(line, sizeof(line), "  %-56s %10s %10s %10s %9s %9s%s%s\n", row.label.c_str(),
                              row.medianOnly ? "" : Number(row.spread.min / d).c_str(),
                              Number(row.spread.median / d).c_str(),
                              row.medianOnly ? "" : Number(row.spread.p90 / d).c_str(),
                              row.ratios ? Ratio(row.spread.median, report.directNs).c_str() : "",
                              row.ratios ? Ratio(row.spread.median, report.protectNs).c_str() : "",
                              row.note.empty() ? "" : "  ", row.note.c_str());
            }
            out << line;
        }
    }
    out << "\n";
    for (const std::string &finding : report.findings)
        out << finding << "\n";
    for (const std::string &warning : report.warnings)
        out << "WARNING: " << warning << "\n";
    return out.str();
}

std::string Markdown(const Report &report, const Options &options) {
    std::ostringstream out;
    out << "### " << report.target << "\n\n";
    out << options.runs << " runs of N iterations per row (a run about " << options.runSeconds * 1000
        << " ms); time per iteration, ratios of the medians.\n\n";
    for (const Section &section : report.sections) {
        // Only the heading changes here; the scaling comes from the divisor.
        const std::string unit = section.unit == "us" ? "µs" : section.unit;
        out << "| " << section.title << " | min " << unit << " | median " << unit << " | p90 " << unit
            << " | × direct | × protect | |\n";
        out << "|---|---:|---:|---:|---:|---:|---|\n";
        for (const Line &row : section.lines) {
            const double d = section.divisor;
            if (row.spread.median == 0 && !row.note.empty()) {
                // The empty cells keep the note in the seventh column, under the heading without a
                // title.
                out << "| " << row.label << " | | | | | | " << row.note << " |\n";
                continue;
            }
            out << "| " << row.label << " | " << (row.medianOnly ? "" : Number(row.spread.min / d)) << " | "
                << Number(row.spread.median / d) << " | " << (row.medianOnly ? "" : Number(row.spread.p90 / d)) << " | "
                << (row.ratios ? Ratio(row.spread.median, report.directNs) : "") << " | "
                << (row.ratios ? Ratio(row.spread.median, report.protectNs) : "") << " | " << row.note << " |\n";
        }
        // The blank line ends the table; without it the next section's heading would be read as
        // another row.
        out << "\n";
    }
    for (const std::string &finding : report.findings)
        out << "- " << finding << "\n";
    for (const std::string &warning : report.warnings)
        out << "- **Warning:** " << warning << "\n";
    out << "\n";
    return out.str();
}

} // namespace bench
