// The chart of a trace's replay (pacewarden-sim --trace FILE --svg CHART): per player, the clock
// check's lead over time against its budget, its warnings and punishments, the silences (the
// engine's brake among them), when the player was not examined, and ping and loss.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "sim/tools/tool_trace.h"

namespace sim {

namespace {

// All sizes are in the picture's own units. Time runs from kLeft to kRight in every plot, so the
// lead, the silences and the ping of one moment stand above each other.
constexpr double kWidth = 1000.0;
constexpr double kLeft = 70.0;
constexpr double kRight = 930.0;
// Room for the title, the settings line and two rows of the key above the first panel.
constexpr double kTop = 86.0;
constexpr double kTitle = 22.0;
constexpr double kLeadHeight = 160.0;
constexpr double kStripGap = 6.0;
constexpr double kStripHeight = 14.0;
constexpr double kStatsGap = 10.0;
constexpr double kStatsHeight = 60.0;
constexpr double kAxis = 22.0;
constexpr double kPanelGap = 26.0;
// Comes to 320. Whatever is added to a panel's height must be added here too, because both the
// picture's height and the distance between panels are taken from it.
constexpr double kPanel =
    kTitle + kLeadHeight + kStripGap + kStripHeight + kStatsGap + kStatsHeight + kAxis + kPanelGap;

// Used by the panels and by the key in TraceChartSvg, so the two cannot drift apart.
constexpr const char *kLeadColour = "#1f6fd1";
constexpr const char *kRecordedColour = "#888888";
constexpr const char *kBudgetColour = "#d62728";
constexpr const char *kWarningColour = "#ff7f0e";
constexpr const char *kPunishColour = "#b10026";
constexpr const char *kBrakeColour = "#7b3294";
constexpr const char *kSilenceColour = "#bdbdbd";
constexpr const char *kAsideColour = "#f0f0f0";
constexpr const char *kPingColour = "#2ca25f";
constexpr const char *kLossColour = "#e6550d";

// Lets the compiler check the arguments against the format, which is the second parameter, with
// its values from the third on.
void Append(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string *out, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The measuring call uses up the first argument list, so the printing call needs a copy made
    // before it.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        const size_t at = out->size();
        // One byte more than the text, because vsnprintf ends it with a null character; the second
        // resize takes that byte off again. Adding 5 characters to 10 goes to 16 and back to 15.
        out->resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(&(*out)[at], static_cast<size_t>(length) + 1, format, again);
        out->resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

// For text that comes from the trace or the settings, where a name like "<a&b>" would otherwise
// break the markup.
std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters become spaces, as XML does not allow most of them. The cast
            // matters: where char is signed, the bytes of UTF-8 letters are negative and would be
            // blanked as well.
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// A step for axis ticks: 1, 2 or 5 times a power of ten, about `count` of them over `span`.
double TickStep(double span, double count) {
    // The span must be above 0 for the logarithm. A span of 300 with about 4 ticks gives 75 and a
    // power of 10; 50 is too small, so the step is 100.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (raw <= step * power)
            return step * power;
    // Reached only if rounding leaves the raw step just above ten times the power.
    return 10.0 * power;
}

// Maps server time to a horizontal position. It needs from below to, since XOf divides by the
// difference; TraceChartSvg sees to that.
struct Frame {
    double from, to; // seconds shown
    double XOf(double time) const { return kLeft + (kRight - kLeft) * (time - from) / (to - from); }
    bool Shows(double time) const { return time >= from && time <= to; }
    // An interval cut to what is shown: false when none of it is.
    bool Cut(TraceInterval interval, double *x0, double *x1) const {
        // For 10 to 20 s shown, a stretch from 5 to 12 is cut to 10 to 12 and drawn from x 70 to
        // 242.
        if (interval.to < from || interval.from > to)
            return false;
        *x0 = XOf(std::max(interval.from, from));
        *x1 = XOf(std::min(interval.to, to));
        return true;
    }
};

void Polyline(std::string *svg, const std::vector<TraceChartPoint> &points, const Frame &frame, double top,
              double height, double most, const char *colour, const char *cls, const char *dash) {
    // Points outside the time shown are left out rather than cut at the edge, so the line begins
    // and ends at the first and last point inside.
    std::string coordinates;
    for (const TraceChartPoint &point : points) {
        if (!frame.Shows(point.time))
            continue;
        // The vertical axis of SVG points down, so 0 lies at top + height. Values above the scale
        // are held at the upper edge: with a scale of 400, a value of 100 sits a quarter of the
        // way up and 900 at the top.
        const double y = top + height - height * std::min(point.value, most) / most;
        Append(&coordinates, "%.1f,%.1f ", frame.XOf(point.time), y);
    }
    if (coordinates.empty())
        return;
    // With an empty dash all three middle parts print nothing, and the line is solid.
    Append(svg, "<polyline class=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.3\"%s%s%s points=\"%s\"/>\n", cls,
           colour, *dash != '\0' ? " stroke-dasharray=\"" : "", dash, *dash != '\0' ? "\"" : "", coordinates.c_str());
}

// Draws one player's block downwards from top. Later elements cover earlier ones, so the order of
// the calls matters: shading first, then the grid, the curves and the markers.
void Panel(std::string *svg, const TraceChart &chart, const TraceChartSlot &slot, const Frame &frame, double top) {
    Append(svg, "<g class=\"slot\" data-slot=\"%d\">\n", slot.slot);
    std::string punished = "not punished";
    if (!slot.punishments.empty()) {
        char text[96];
        if (slot.punishments.size() == 1)
            std::snprintf(text, sizeof text, "punished at %.2f s", slot.punishments.front());
        else
            std::snprintf(text, sizeof text, "punished %u times, first at %.2f s",
                          static_cast<unsigned>(slot.punishments.size()), slot.punishments.front());
        punished = text;
    }
    Append(svg,
           "<text x=\"%.0f\" y=\"%.1f\" font-size=\"13\" font-weight=\"bold\">slot %d: %s (%u warnings, %s)</text>\n",
           kLeft, top + 15, slot.slot, Escaped(slot.name).c_str(), static_cast<unsigned>(slot.warnings.size()),
           punished.c_str());
    const double leadTop = top + kTitle;
    // The lead's scale: the budget with room above it, or the highest lead shown.
    double most = std::max(1.0, chart.budget * 1.5);
    for (const std::vector<TraceChartPoint> *points : {&slot.lead, &slot.recordedLead, &slot.warnings})
        for (const TraceChartPoint &point : *points)
            if (frame.Shows(point.time))
                most = std::max(most, std::min(point.value * 1.1, chart.budget * 4.0));
    Append(svg, "<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#999\"/>\n", kLeft,
           leadTop, kRight - kLeft, kLeadHeight);
    // Set half a unit in from the top and bottom so that the border stays visible. A stretch of
    // almost no length still gets a width of 0.5.
    for (const TraceInterval &aside : slot.notExamined) {
        double x0, x1;
        if (frame.Cut(aside, &x0, &x1))
            Append(svg,
                   "<rect class=\"not-examined\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\"/>\n",
                   x0, leadTop + 0.5, std::max(0.5, x1 - x0), kLeadHeight - 1, kAsideColour);
    }
    const double step = TickStep(most, 4);
    for (double value = 0; value <= most; value += step) {
        const double y = leadTop + kLeadHeight - kLeadHeight * value / most;
        Append(svg, "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#eee\"/>\n", kLeft, y, kRight, y);
        Append(svg, "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#555\">%.0f</text>\n", kLeft - 6, y + 4,
               value);
    }
    Append(svg, "<text x=\"%.0f\" y=\"%.1f\" fill=\"#555\" transform=\"rotate(-90 %.0f %.1f)\">lead, ms</text>\n",
           kLeft - 48, leadTop + kLeadHeight / 2 + 20, kLeft - 48, leadTop + kLeadHeight / 2 + 20);
    // The scale is at least one and a half times the budget, so this line never lies above two
    // thirds of the plot.
    const double budgetY = leadTop + kLeadHeight - kLeadHeight * chart.budget / most;
    Append(svg,
           "<line class=\"budget\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"%s\" stroke-dasharray=\"6 "
           "3\"/>\n",
           kLeft, budgetY, kRight, budgetY, kBudgetColour);
    Append(svg, "<text x=\"%.0f\" y=\"%.1f\" fill=\"%s\">budget %d</text>\n", kRight + 4, budgetY + 4, kBudgetColour,
           chart.budget);
    // The recorded lead goes first, so where both agree the replayed one lies on top of it.
    Polyline(svg, slot.recordedLead, frame, leadTop, kLeadHeight, most, kRecordedColour, "recorded-lead", "3 2");
    Polyline(svg, slot.lead, frame, leadTop, kLeadHeight, most, kLeadColour, "lead", "");
    for (const TraceChartPoint &warning : slot.warnings) {
        if (!frame.Shows(warning.time))
            continue;
        // The triangle's tip points down at the warning's time and lead, held at the upper edge as
        // in Polyline. The title keeps the true figure even when the marker is held there.
        const double x = frame.XOf(warning.time);
        const double y = leadTop + kLeadHeight - kLeadHeight * std::min(warning.value, most) / most;
        Append(svg,
               "<path class=\"warning\" data-time=\"%.3f\" d=\"M%.1f %.1f l-4 -7 h8 z\" fill=\"%s\"><title>warning %d "
               "at %.3f s: %.0f ms ahead</title></path>\n",
               warning.time, x, y, kWarningColour, warning.count, warning.time, warning.value);
    }
    for (double time : slot.recordedPunishments)
        if (frame.Shows(time))
            Append(svg,
                   "<line class=\"recorded-punishment\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                   "stroke-dasharray=\"2 2\"/>\n",
                   frame.XOf(time), leadTop, frame.XOf(time), leadTop + kLeadHeight, kRecordedColour);
    bool labelled = false;
    for (double time : slot.punishments) {
        if (!frame.Shows(time))
            continue;
        const double x = frame.XOf(time);
        Append(svg,
               "<line class=\"punishment\" data-time=\"%.3f\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
               "stroke=\"%s\" stroke-width=\"2\"/>\n",
               time, x, leadTop, x, leadTop + kLeadHeight, kPunishColour);
        // Only the first punishment shown gets the word, as labels of lines close together would
        // run into each other.
        if (!labelled)
            Append(svg, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">punished</text>\n", x + 3, leadTop + 12,
                   kPunishColour);
        labelled = true;
    }
    // The silences: the engine's brake, and the others.
    const double stripTop = leadTop + kLeadHeight + kStripGap;
    Append(svg, "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#555\">silences</text>\n", kLeft - 6,
           stripTop + 11);
    // The brakes come second so that they stay visible over other silences beside them. The list's
    // address tells which of the two is being drawn.
    for (const std::vector<TraceInterval> *intervals : {&slot.silences, &slot.brakes}) {
        const bool brake = intervals == &slot.brakes;
        for (const TraceInterval &silence : *intervals) {
            double x0, x1;
            // A silence of 0.1 s in a span of 1000 s would be 0.086 units wide; the minimum of 0.8
            // keeps it in sight.
            if (frame.Cut(silence, &x0, &x1))
                Append(svg, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\"/>\n",
                       brake ? "brake" : "silence", x0, stripTop, std::max(0.8, x1 - x0), kStripHeight,
                       brake ? kBrakeColour : kSilenceColour);
        }
    }
    // Ping and loss.
    const double statsTop = stripTop + kStripHeight + kStatsGap;
    // The scales never go below these, so small values look small and the divisions below are
    // valid. They grow to the highest value shown, and the labels beside the plot name that top
    // value.
    int mostPing = 50;
    int mostLoss = 10;
    for (const TraceStats &stats : slot.stats) {
        if (!frame.Shows(stats.time))
            continue;
        mostPing = std::max(mostPing, stats.ping);
        mostLoss = std::max(mostLoss, stats.loss);
    }
    Append(svg, "<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#999\"/>\n", kLeft,
           statsTop, kRight - kLeft, kStatsHeight);
    Append(svg, "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"%s\">ping %d</text>\n", kLeft - 6,
           statsTop + 10, kPingColour, mostPing);
    Append(svg, "<text x=\"%.0f\" y=\"%.1f\" fill=\"%s\">loss %d %%</text>\n", kRight + 4, statsTop + 10, kLossColour,
           mostLoss);
    // Both strings get a point for the same entries, so testing one for being empty is enough for
    // both.
    std::string ping, loss;
    for (const TraceStats &stats : slot.stats) {
        if (!frame.Shows(stats.time))
            continue;
        const double x = frame.XOf(stats.time);
        // The height is a double and is multiplied first, so the whole numbers are not divided as
        // integers.
        Append(&ping, "%.1f,%.1f ", x, statsTop + kStatsHeight - kStatsHeight * stats.ping / mostPing);
        Append(&loss, "%.1f,%.1f ", x, statsTop + kStatsHeight - kStatsHeight * stats.loss / mostLoss);
    }
    if (!ping.empty()) {
        Append(svg, "<polyline class=\"ping\" fill=\"none\" stroke=\"%s\" points=\"%s\"/>\n", kPingColour,
               ping.c_str());
        Append(svg, "<polyline class=\"loss\" fill=\"none\" stroke=\"%s\" points=\"%s\"/>\n", kLossColour,
               loss.c_str());
    }
    // The time axis.
    const double axisY = statsTop + kStatsHeight;
    const double tick = TickStep(frame.to - frame.from, 10);
    // Starts at the first multiple of the step inside the span: for 12 to 95 s the step is 10 and
    // the ticks run from 20 to 90. The small allowance keeps a last tick that repeated adding
    // pushed just past the end.
    for (double time = std::ceil(frame.from / tick) * tick; time <= frame.to + 1e-9; time += tick) {
        const double x = frame.XOf(time);
        Append(svg, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/>\n", x, axisY, x,
               axisY + 4);
        Append(svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%g</text>\n", x, axisY + 15,
               time);
    }
    Append(svg, "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#555\">time, s</text>\n", kLeft - 14,
           axisY + 15);
    *svg += "</g>\n";
}

} // namespace

std::string TraceChartSvg(const TraceChart &chart, const std::set<int> &slots, double from, double to) {
    Frame frame{from, to};
    // Written as a negation so that a value that is not a number also falls back to the replay's
    // span. A replay with a single frame time gets one second, or XOf would divide by 0.
    if (!(from < to)) {
        frame.from = chart.first;
        frame.to = chart.last > chart.first ? chart.last : chart.first + 1.0;
    }
    // Pointers into the chart, which stays unchanged until the picture is done. Numbers asked for
    // that the chart does not have are passed over.
    std::vector<const TraceChartSlot *> shown;
    for (const TraceChartSlot &slot : chart.slots)
        if (slots.empty() || slots.count(slot.slot) != 0)
            shown.push_back(&slot);
    // Without any slot the picture still has the height of one panel, 406 in all.
    const double height = kTop + kPanel * static_cast<double>(std::max<size_t>(shown.size(), 1));
    std::string svg;
    Append(&svg,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"11\">\n",
           kWidth, height, kWidth, height);
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    Append(&svg, "<text x=\"20\" y=\"24\" font-size=\"16\" font-weight=\"bold\">The clock check replayed: the lead it "
                 "held, its warnings and punishments</text>\n");
    Append(&svg, "<text x=\"20\" y=\"42\" fill=\"#555\">%s; clockwindow %g</text>\n", Escaped(chart.settings).c_str(),
           chart.clockWindow);
    struct Key {
        const char *colour;
        const char *text;
    };
    const Key keys[] = {{kLeadColour, "lead (the replayed plugin's)"},
                        {kRecordedColour, "lead as recorded"},
                        {kWarningColour, "warning"},
                        {kPunishColour, "punishment"},
                        {kBrakeColour, "silence of about clockwindow (the engine's brake)"},
                        {kSilenceColour, "other silence of 0.1 s or more"},
                        {kAsideColour, "not examined (dead, first seconds)"},
                        {kPingColour, "ping"},
                        {kLossColour, "loss"}};
    double x = 20.0, y = 58.0;
    for (const Key &key : keys) {
        // The text's width is an estimate, about 6.2 units a character, because nothing here can
        // measure it. The 18 covers the coloured square and its gap, so "ping" takes 42.8.
        const double width = 18.0 + 6.2 * static_cast<double>(std::char_traits<char>::length(key.text));
        // The entries now wrap once, to a second row at 74 whose squares end at 84, just above the
        // first panel at 86. A third row would run into that panel, so more entries need a larger
        // kTop.
        if (x + width > kWidth - 20) {
            x = 20.0;
            y += 16.0;
        }
        Append(&svg,
               "<rect x=\"%.0f\" y=\"%.0f\" width=\"10\" height=\"10\" fill=\"%s\" stroke=\"#999\" "
               "stroke-width=\"0.5\"/>\n",
               x, y, key.colour);
        Append(&svg, "<text x=\"%.0f\" y=\"%.0f\">%s</text>\n", x + 14, y + 9, key.text);
        x += width + 12.0;
    }
    // The panels start at 86, 406, 726 and so on, in the order of the chart's slots.
    double top = kTop;
    for (const TraceChartSlot *slot : shown) {
        Panel(&svg, chart, *slot, frame, top);
        top += kPanel;
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace sim
