/*
 * Measures how much game time passes before a speeding runner is punished, and shows the result as
 * a text table and an SVG chart. MeasureEnvelope prepares one config and one movement style per
 * curve, and Measure plays each curve and factor on a fresh server. The points land in an
 * EnvelopeResult, which the table and the chart both read without changing it. Its error must be
 * checked before either is used, since a failed measurement leaves the curves shorter than the
 * factor list. The XOf and YOf scales place the grid and the points alike, so the two stay
 * aligned.
 */
#include "sim/tools/tool_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "sim/tools/tool_report.h"

namespace sim {
namespace {

// Runs one client at a fixed factor until the first server command is queued or the limit is
// reached. On failure *error is set and the point returned is still marked unpunished, so the
// caller has to look at the error and not at the point.
EnvelopePoint Measure(const ServerOptions &base, const std::string &config, MoveStyle style, double factor,
                      double limit, std::string *error) {
    EnvelopePoint point;
    point.factor = factor;
    ServerOptions options = QuietRunOptions(base, config);
    Server server(options);
    if (!server.Load()) {
        *error = server.LastError();
        return point;
    }
    server.StartMap("de_dust2", 32);
    if (!server.Connect(1, "Runner")) {
        *error = "the client could not connect";
        return point;
    }
    server.Enter(1);
    server.Move(1, style, factor);
    const double start = server.Time();
    // The small tolerance absorbs rounding in the summed frame times. A clock that reads a hair
    // under the limit would otherwise buy one more frame.
    while (server.Time() - start < limit - 1e-9) {
        server.Frames(1);
        // Any queued server command counts as the punishment. The queue is looked at after each
        // frame, so the measured time is exact to one frame.
        if (server.ServerCommands().empty())
            continue;
        point.punished = true;
        point.seconds = server.Time() - start;
        // Stays "?" when no log line parses as a punishment, which is why the config needs a debug
        // level that logs them. If several lines match, the last one names the check.
        point.check = "?";
        for (const std::string &line : server.LogLines()) {
            ToolLogEntry entry;
            if (ParseToolLogLine(line, &entry) && entry.punishment)
                point.check = ToolCheckName(entry.check);
        }
        break;
    }
    return point;
}

// Chart geometry: log-scaled axes inside a fixed frame.
const double kWidth = 900, kHeight = 540;
// The plot frame ends at 600 of 900 units, which leaves the right side for the legend.
const double kLeft = 80, kRight = 600, kTop = 90, kBottom = 460;
const double kMinSeconds = 0.05, kMaxSeconds = 1000;
// Unpunished points have no time to plot, so they get a row of their own at y = 68, above the
// frame's top edge at 90.
const double kNotPunishedY = kTop - 22;

// The factors 1 to 100 span two decades, hence the division by 2: factor 1 gives 80, 10 gives 340
// and 100 gives 600. The factor must be above zero.
double XOf(double factor) { return kLeft + (kRight - kLeft) * std::log10(factor) / 2.0; }
// SVG y grows downwards, so longer times get smaller values: 0.05 s lies at 460, 1 s at about 348
// and 1000 s at 90. Callers clamp very short times first, as the logarithm of 0 is not finite.
double YOf(double seconds) {
    double t = (std::log10(seconds) - std::log10(kMinSeconds)) / (std::log10(kMaxSeconds) - std::log10(kMinSeconds));
    return kBottom - (kBottom - kTop) * t;
}

// The dash is an SVG stroke-dasharray, and the empty string draws a solid line.
struct LineStyle {
    const char *colour;
    const char *dash;
    double width;
};
// Indexed by EnvelopeLine, so the rows must keep the order of that enum.
const LineStyle kStyles[kEnvelopeLineCount] = {
    {"#202020", "", 3.0},
    {"#1f6fd1", "7 4", 2.0},
    {"#e07a10", "2 3", 2.0},
};

// Adds the text as it is, without formatting. A percent sign therefore stands alone here, while
// the snprintf formats have to double it.
void Append(std::string *svg, const char *text) { *svg += text; }

// %g drops trailing zeros, so 2.0 becomes "2" and 1.25 stays "1.25".
std::string Label(double factor) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", factor);
    return text;
}

} // namespace

// The legend splits these names at the colon and skips one more character, so a name with a colon
// needs a space after it.
const char *EnvelopeLineName(int line) {
    switch (line) {
    case kEnvelopeBoth:
        return "both checks: the configuration as given";
    case kEnvelopeStepOnly:
        return "step rate (SH) alone: pcw_new_enable 0";
    case kEnvelopeDisplacement:
        return "displacement (SH New) alone: runner holds jump";
    default:
        return "?";
    }
}

// Fills the curves one after the other, with the points of each in the order of the factors.
// PrintEnvelopeTable relies on this when it uses one index for both.
EnvelopeResult MeasureEnvelope(const ServerOptions &base, const std::string &configText, double limitSeconds,
                               const std::vector<double> &factors) {
    EnvelopeResult result;
    result.factors = factors;
    result.limit = limitSeconds;
    // The log level only decides what is written; the ban line names the check.
    std::string config = configText.empty() ? "[General Options]\n" : configText;
    // Only a missing or zero level is raised to 1, the level at which punishments are logged. A
    // higher one given by the operator stays.
    if (SettingInConfig(config, "debug").empty() || SettingInConfig(config, "debug") == "0")
        config = WithSetting(config, "debug", "1");
    const std::string configs[kEnvelopeLineCount] = {config, WithSetting(config, "pcw_new_enable", "0"), config};
    const MoveStyle styles[kEnvelopeLineCount] = {MoveStyle::Run, MoveStyle::Run, MoveStyle::HoldJump};
    for (int line = 0; line < kEnvelopeLineCount; ++line)
        for (double factor : factors) {
            result.lines[line].push_back(
                Measure(base, configs[line], styles[line], factor, limitSeconds, &result.error));
            // The first failure ends everything. At that moment the current curve holds the failed
            // point and later curves are empty.
            if (!result.error.empty())
                return result;
        }
    return result;
}

// Needs a complete result: it reads the point at index i of each curve for factor i, with no check
// of the curve's length. Cells are built first and then padded to 26 characters, so the columns
// line up whatever the cell says.
void PrintEnvelopeTable(const EnvelopeResult &result, std::ostream &out) {
    char row[160];
    std::snprintf(row, sizeof row, "%-8s", "factor");
    out << row;
    for (int line = 0; line < kEnvelopeLineCount; ++line) {
        std::snprintf(row, sizeof row, " | %-26s",
                      line == 0   ? "both checks"
                      : line == 1 ? "step rate alone"
                                  : "displacement alone");
        out << row;
    }
    out << "\n";
    for (size_t i = 0; i < result.factors.size(); ++i) {
        std::snprintf(row, sizeof row, "%-8g", result.factors[i]);
        out << row;
        for (int line = 0; line < kEnvelopeLineCount; ++line) {
            const EnvelopePoint &p = result.lines[line][i];
            char cell[64];
            if (p.punished)
                std::snprintf(cell, sizeof cell, "%.2f s by %s", p.seconds, p.check.c_str());
            else
                std::snprintf(cell, sizeof cell, "not within %.0f s", result.limit);
            std::snprintf(row, sizeof row, " | %-26s", cell);
            out << row;
        }
        out << "\n";
    }
}

std::string EnvelopeSvg(const EnvelopeResult &result, const std::string &subtitle) {
    std::string svg;
    char text[512];
    std::snprintf(text, sizeof text,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                  "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n"
                  "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
                  kWidth, kHeight, kWidth, kHeight);
    Append(&svg, text);
    Append(&svg, "<text x=\"80\" y=\"24\" font-size=\"16\" font-weight=\"bold\">Pacewarden: time to punish a speed "
                 "hack</text>\n");
    std::snprintf(text, sizeof text, "<text x=\"80\" y=\"42\" fill=\"#555\">%s</text>\n", subtitle.c_str());
    Append(&svg, text);

    // Honest traffic: a client that sends the msec of real time (1 x) and nothing faster.
    std::snprintf(text, sizeof text,
                  "<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"%.1f\" fill=\"#2e9d4a\" fill-opacity=\"0.18\"/>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" fill=\"#2e7d3a\" transform=\"rotate(-90 %.1f %.1f)\">honest "
                  "players (1 x): never punished</text>\n",
                  XOf(1.0), kTop, kBottom - kTop, XOf(1.0) + 11, kBottom - 6, XOf(1.0) + 11, kBottom - 6);
    Append(&svg, text);

    // Grid and axes.
    for (double f : {1.0, 1.25, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0, 30.0, 50.0, 100.0}) {
        // The line for 1.25 is drawn without its number. It lies at about x = 105, between 1 at 80
        // and 1.5 at about 126, where a label would crowd its neighbours.
        std::snprintf(text, sizeof text,
                      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>\n"
                      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
                      XOf(f), kTop, XOf(f), kBottom, XOf(f), kBottom + 18, f == 1.25 ? "" : Label(f).c_str());
        Append(&svg, text);
    }
    for (double s : {0.1, 1.0, 10.0, 100.0, 1000.0}) {
        std::snprintf(text, sizeof text,
                      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>\n"
                      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g s</text>\n",
                      kLeft, YOf(s), kRight, YOf(s), kLeft - 8, YOf(s) + 4, s);
        Append(&svg, text);
    }
    std::snprintf(text, sizeof text,
                  "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#888\"/>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">speed factor: msec the client sends per msec of "
                  "real time (log scale)</text>\n"
                  "<text x=\"20\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 20 %.1f)\">game time to "
                  "the punishment (log scale)</text>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">not punished within %.0f s</text>\n"
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#bbb\" stroke-dasharray=\"3 3\"/>\n",
                  kLeft, kTop, kRight - kLeft, kBottom - kTop, (kLeft + kRight) / 2, kBottom + 40, (kTop + kBottom) / 2,
                  (kTop + kBottom) / 2, kLeft + 4, kNotPunishedY - 7, result.limit, kLeft, kNotPunishedY, kRight,
                  kNotPunishedY);
    Append(&svg, text);

    // SVG paints later elements over earlier ones. Going backwards puts curve 0, the widest and
    // the only solid one, on top where curves coincide.
    for (int line = kEnvelopeLineCount - 1; line >= 0; --line) {
        const LineStyle &style = kStyles[line];
        std::string points;
        for (const EnvelopePoint &p : result.lines[line]) {
            // A punishment faster than 0.05 s is drawn on the bottom edge. This also keeps a time
            // of 0 away from the logarithm. The markers below repeat the same rule so that they
            // sit on the line.
            double y = p.punished ? YOf(std::max(p.seconds, kMinSeconds)) : kNotPunishedY;
            std::snprintf(text, sizeof text, "%.1f,%.1f ", XOf(p.factor), y);
            points += text;
        }
        std::snprintf(text, sizeof text,
                      "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\" stroke-dasharray=\"%s\" "
                      "points=\"",
                      style.colour, style.width, style.dash);
        svg += text + points + "\"/>\n";
        for (const EnvelopePoint &p : result.lines[line]) {
            double y = p.punished ? YOf(std::max(p.seconds, kMinSeconds)) : kNotPunishedY;
            // Filled: punished by the step-rate check; open: by the displacement check.
            const char *fill = !p.punished ? "#c8c8c8" : p.check == "SH" ? style.colour : "#ffffff";
            std::snprintf(text, sizeof text,
                          "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
                          XOf(p.factor), y, fill, style.colour);
            Append(&svg, text);
        }
    }

    // Legend.
    double y = kTop + 8;
    // The step of 40 leaves room for two text rows per curve. y runs on after the loop, from 98 to
    // 218, and places the marker key below the last entry.
    for (int line = 0; line < kEnvelopeLineCount; ++line, y += 40) {
        const LineStyle &style = kStyles[line];
        std::snprintf(text, sizeof text,
                      "<line x1=\"615\" y1=\"%.1f\" x2=\"645\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"%.1f\" "
                      "stroke-dasharray=\"%s\"/>\n",
                      y, y, style.colour, style.width, style.dash);
        Append(&svg, text);
        const char *name = EnvelopeLineName(line);
        const char *colon = std::strchr(name, ':');
        // "step rate (SH) alone: pcw_new_enable 0" becomes "step rate (SH) alone" with
        // "pcw_new_enable 0" beneath it. A name without a colon fills the first row and leaves the
        // second empty.
        std::string first = colon != nullptr ? std::string(name, colon) : name;
        std::string second = colon != nullptr ? std::string(colon + 2) : "";
        std::snprintf(text, sizeof text,
                      "<text x=\"652\" y=\"%.1f\">%s</text>\n<text x=\"652\" y=\"%.1f\" fill=\"#555\">%s</text>\n",
                      y + 4, first.c_str(), y + 19, second.c_str());
        Append(&svg, text);
    }
    std::snprintf(text, sizeof text,
                  "<circle cx=\"630\" cy=\"%.1f\" r=\"4\" fill=\"#202020\" stroke=\"#202020\"/>\n"
                  "<text x=\"652\" y=\"%.1f\">punished by step rate (SH)</text>\n"
                  "<circle cx=\"630\" cy=\"%.1f\" r=\"4\" fill=\"#ffffff\" stroke=\"#202020\" stroke-width=\"1.5\"/>\n"
                  "<text x=\"652\" y=\"%.1f\">punished by displacement (SH New)</text>\n"
                  "<circle cx=\"630\" cy=\"%.1f\" r=\"4\" fill=\"#c8c8c8\" stroke=\"#202020\" stroke-width=\"1.5\"/>\n"
                  "<text x=\"652\" y=\"%.1f\">not punished</text>\n",
                  y + 4, y + 8, y + 24, y + 28, y + 44, y + 48);
    Append(&svg, text);
    Append(&svg, "</svg>\n");
    return svg;
}

// The table is printed before the chart is written, so the figures still reach the console when
// the chart's path cannot be used.
int RunEnvelope(const ToolOptions &tool) {
    const std::vector<double> factors = {1.0, 1.25, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0, 30.0, 50.0, 100.0};
    EnvelopeResult result = MeasureEnvelope(tool.options, tool.configText, tool.limit, factors);
    if (!result.error.empty())
        return ToolFailure(1, "the plugin did not load: " + result.error);
    PrintEnvelopeTable(result, std::cout);
    std::string subtitle = ToolSettingsName(tool);
    subtitle += "; one networked client running with a pistol (250 units/s), sys_ticrate 100";
    std::ofstream svg(tool.envelopePath, std::ios::binary);
    svg << EnvelopeSvg(result, subtitle);
    // A stream that failed to open stays failed, so this one test covers both opening and writing.
    // The flush pushes buffered bytes out, so a write error shows up before success is reported.
    if (!svg.flush())
        return ToolFailure(2, "cannot write " + tool.envelopePath);
    std::printf("chart: %s\n", tool.envelopePath.c_str());
    return 0;
}

} // namespace sim
