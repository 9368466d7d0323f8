#include "sim/tool_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "sim/tool_report.h"

namespace sim {

namespace {

constexpr const char *kPunishMarker = "clock-punish";
constexpr double kHonestBeforeHack = 8.0; // past the check's first seconds in the game
constexpr double kMapSeconds = 1800.0;

SpeedHack Constant(double factor) {
    SpeedHack hack;
    hack.kind = SpeedHack::Kind::Constant;
    hack.factor = factor;
    return hack;
}

ConnectionProfile Connection(const char *name) { return FindNamedConnection(name)->profile; }

std::vector<ClockHackCase> BuildCases() {
    std::vector<ClockHackCase> cases;
    const ConnectionProfile home = Connection("home");
    const double goals[] = {0.0, 60.0, 60.0, 20.0, 10.0, 10.0, 10.0};
    const double factors[] = {1.1, 1.2, 1.3, 1.5, 2.0, 3.0, 5.0};
    for (size_t i = 0; i < 7; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%gx", factors[i]);
        cases.push_back({name, std::string("the clock at ") + name + " all the time, home connection",
                         Constant(factors[i]), home, goals[i]});
    }
    SpeedHack bursts;
    bursts.kind = SpeedHack::Kind::Bursts;
    bursts.factor = 2.0;
    bursts.onSeconds = 0.4;
    bursts.period = 3.0;
    cases.push_back({"bursts", "2x for 0.4 s every 3 s", bursts, home, 60.0});
    SpeedHack slowFast;
    slowFast.kind = SpeedHack::Kind::SlowThenFast;
    slowFast.slowFactor = 0.5;
    slowFast.slowSeconds = 4.0;
    slowFast.factor = 1.5;
    slowFast.fastSeconds = 8.0;
    cases.push_back({"slowfast", "0.5x for 4 s, then 1.5x for 8 s, again and again", slowFast, home, 60.0});
    ConnectionProfile lossy = home;
    lossy.loss = 0.25;
    lossy.lossBurst = 10.0;
    cases.push_back({"1.5x+loss", "1.5x with 25 % of its packets dropped in runs of 10", Constant(1.5), lossy, 20.0});
    ConnectionProfile jittery = home;
    jittery.loss = 0.15;
    jittery.lossBurst = 2.0;
    jittery.latency = 0.2;
    jittery.jitter = 0.1;
    cases.push_back({"2x+loss", "2x with 15 % loss in runs of 2 and 200 ms +100 ms", Constant(2.0), jittery, 10.0});
    ConnectionProfile laggy = home;
    laggy.latency = 0.3;
    laggy.jitter = 0.1;
    laggy.stallEvery = 5.0;
    laggy.stallSeconds[0] = 0.5;
    laggy.stallSeconds[1] = 1.5;
    cases.push_back(
        {"1.5x+lag", "1.5x with 300 ms +100 ms and its packets held 0.5-1.5 s every 5 s", Constant(1.5), laggy, 20.0});
    cases.push_back({"2x+lag", "2x, lag as above", Constant(2.0), laggy, 10.0});
    cases.push_back({"1.2x+worst", "1.2x on the worst honest connection", Constant(1.2), Connection("worst"), 60.0});
    return cases;
}

int CountPunishments(const Server &server, int userId) {
    int count = 0;
    for (const std::string &command : server.ServerCommands()) {
        const int marked = PunishedUserId(command);
        if (marked != 0 && (userId == 0 || marked == userId))
            ++count;
    }
    return count;
}

ServerOptions FastOptions(const ServerOptions &base, const std::string &config) {
    ServerOptions options = base;
    options.configText = config;
    options.skipMovement = true;
    options.recordHookCalls = false;
    options.recordSounds = false;
    options.echoConsole = false;
    options.keepFiles = false;
    options.root.clear();
    return options;
}

void Append(std::string *out, const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *out += buffer;
}

struct HackFigure {
    const ClockHackCase *hackCase = nullptr;
    std::vector<double> seconds; // -1: not punished
    double median = -1.0, worst = -1.0;
    int missed = 0;
};

struct HonestFigure {
    const NamedConnection *profile = nullptr;
    double playerHours = 0.0;
    int punishments = 0;
    int warnings = 0;
};

void Gather(const ClockFigures &figures, std::vector<HackFigure> *hacks, std::vector<HonestFigure> *honest) {
    for (const ClockHackCase &c : ClockHackCases()) {
        HackFigure figure;
        figure.hackCase = &c;
        for (const ClockJobResult &r : figures.results)
            if (r.hack && r.name == c.name)
                figure.seconds.push_back(r.seconds);
        if (figure.seconds.empty())
            continue;
        std::vector<double> sorted = figure.seconds;
        std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
            return (a < 0 ? 1e9 : a) < (b < 0 ? 1e9 : b); // not punished counts as the slowest
        });
        for (double s : sorted)
            figure.missed += s < 0 ? 1 : 0;
        figure.median = sorted[(sorted.size() - 1) / 2];
        figure.worst = sorted.back();
        hacks->push_back(figure);
    }
    for (const NamedConnection &p : NamedConnections()) {
        HonestFigure figure;
        figure.profile = &p;
        for (const ClockJobResult &r : figures.results)
            if (!r.hack && r.name == p.name) {
                figure.playerHours += r.playerHours;
                figure.punishments += r.punishments;
                figure.warnings += r.warnings;
            }
        if (figure.playerHours > 0.0)
            honest->push_back(figure);
    }
}

std::string Seconds(double s) {
    if (s < 0)
        return "not punished";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

} // namespace

const std::vector<ClockHackCase> &ClockHackCases() {
    static const std::vector<ClockHackCase> cases = BuildCases();
    return cases;
}

const ClockHackCase *FindClockHackCase(const std::string &name) {
    for (const ClockHackCase &c : ClockHackCases())
        if (c.name == name)
            return &c;
    return nullptr;
}

std::string FormatClockJob(const ClockJobResult &r) {
    char line[256];
    if (r.hack)
        std::snprintf(line, sizeof line, "hack %s %d %.3f", r.name.c_str(), r.seed, r.seconds);
    else
        std::snprintf(line, sizeof line, "honest %s %d %.3f %d %d", r.name.c_str(), r.seed, r.playerHours,
                      r.punishments, r.warnings);
    return line;
}

bool ParseClockJob(const std::string &line, ClockJobResult *r) {
    std::istringstream in(line);
    std::string kind;
    if (!(in >> kind >> r->name >> r->seed))
        return false;
    r->hack = kind == "hack";
    if (r->hack)
        return static_cast<bool>(in >> r->seconds);
    return kind == "honest" && static_cast<bool>(in >> r->playerHours >> r->punishments >> r->warnings);
}

std::string ClockFiguresConfig(const std::string &configText) {
    std::string config = WithSetting(configText, "debug", "2");
    return config + "\n[Clock Check]\nclock_enable = 1\nclock_debug = 1\nclock_ban = echo " + kPunishMarker +
           " [userid]\n";
}

int PunishedUserId(const std::string &command) {
    const std::string marker = std::string(kPunishMarker) + " #";
    const size_t at = command.find(marker);
    return at == std::string::npos ? 0 : std::atoi(command.c_str() + at + marker.size());
}

ClockJobResult RunClockHack(const ServerOptions &base, const std::string &config, const ClockHackCase &hackCase,
                            int seed, double limitSeconds, std::string *error) {
    ClockJobResult result;
    result.hack = true;
    result.name = hackCase.name;
    result.seed = seed;
    ServerOptions options = FastOptions(base, config);
    options.frameSeed = static_cast<uint32_t>(seed);
    Server server(options);
    if (!server.Load()) {
        *error = server.LastError();
        return result;
    }
    server.StartMap("de_dust2", 32);
    server.Connect(1, "Hacker");
    server.Enter(1);
    ConnectionProfile connection = hackCase.connection;
    connection.seed = static_cast<uint64_t>(seed) * 7919u + 17u;
    server.SetConnection(1, connection);
    // Switched on at another point of the engine's once-a-second check in every run.
    server.Wait(kHonestBeforeHack + 0.1 * (seed % 10));
    server.SetSpeedHack(1, hackCase.hack);
    const double on = server.Time();
    const int userId = server.UserId(1);
    while (server.Time() - on < limitSeconds) {
        server.Frames(1);
        if (CountPunishments(server, userId) > 0) {
            result.seconds = server.Time() - on;
            break;
        }
    }
    return result;
}

ClockJobResult RunClockHonest(const ServerOptions &base, const std::string &config, const NamedConnection &profile,
                              int seed, double serverHours, int players, std::string *error) {
    ClockJobResult result;
    result.hack = false;
    result.name = profile.name;
    result.seed = seed;
    ServerOptions options = FastOptions(base, config);
    options.frameSeed = static_cast<uint32_t>(seed);
    Server server(options);
    if (!server.Load()) {
        *error = server.LastError();
        return result;
    }
    players = std::clamp(players, 1, 32);
    server.StartMap("de_dust2", 32);
    for (int slot = 1; slot <= players; ++slot) {
        server.Connect(slot, "Player" + std::to_string(slot));
        server.Enter(slot);
        ConnectionProfile connection = profile.profile;
        connection.seed = static_cast<uint64_t>(seed) * 1000u + static_cast<uint64_t>(slot);
        server.SetConnection(slot, connection);
    }
    const double total = serverHours * 3600.0;
    double played = 0.0;
    int map = 0;
    while (played < total) {
        const double piece = std::min(kMapSeconds, total - played);
        server.Wait(piece);
        played += piece;
        if (played < total)
            server.StartMap(++map % 2 == 1 ? "de_inferno" : "de_dust2", 32);
    }
    int inGame = 0;
    for (int slot = 1; slot <= players; ++slot)
        inGame += server.ClientInGame(slot) ? 1 : 0;
    result.playerHours = inGame * played / 3600.0;
    result.punishments = CountPunishments(server, 0);
    for (const std::string &line : server.LogLines()) {
        ToolLogEntry entry;
        if (ParseToolLogLine(line, &entry) && entry.check == kCheckClock && !entry.punishment)
            ++result.warnings;
    }
    result.warnings += result.punishments; // the warning that punishes writes no report line
    return result;
}

std::vector<std::string> ClockJobList(int seeds, double playerHours, double hoursPerJob, int players) {
    std::vector<std::string> jobs;
    char line[128];
    // The long ones first, so that the short ones fill the gaps at the end.
    const double serverHours = playerHours / std::max(players, 1);
    const int pieces = std::max(1, static_cast<int>(std::ceil(serverHours / hoursPerJob - 1e-9)));
    for (const NamedConnection &p : NamedConnections())
        for (int piece = 1; piece <= pieces; ++piece) {
            std::snprintf(line, sizeof line, "honest %s %d %.4f %d", p.name.c_str(), piece, serverHours / pieces,
                          players);
            jobs.push_back(line);
        }
    for (const ClockHackCase &c : ClockHackCases())
        for (int seed = 1; seed <= seeds; ++seed) {
            std::snprintf(line, sizeof line, "hack %s %d", c.name.c_str(), seed);
            jobs.push_back(line);
        }
    return jobs;
}

void PrintClockTable(const ClockFigures &figures, std::ostream &out) {
    std::vector<HackFigure> hacks;
    std::vector<HonestFigure> honest;
    Gather(figures, &hacks, &honest);
    char row[512];
    out << "Settings: " << figures.settings << "\n\n";
    out << "| speed hack | what it does | runs | median | worst | goal (worst) |\n|---|---|---|---|---|---|\n";
    for (const HackFigure &h : hacks) {
        std::string goal = "-";
        if (h.hackCase->goalSeconds > 0.0)
            goal = std::string(h.missed == 0 && h.worst <= h.hackCase->goalSeconds ? "met" : "NOT met") + ", " +
                   Seconds(h.hackCase->goalSeconds).substr(0, Seconds(h.hackCase->goalSeconds).size() - 2) + " s";
        std::snprintf(row, sizeof row, "| %s | %s | %zu | %s | %s%s | %s |\n", h.hackCase->name.c_str(),
                      h.hackCase->summary.c_str(), h.seconds.size(), Seconds(h.median).c_str(),
                      Seconds(h.worst).c_str(),
                      h.missed > 0 ? (" (" + std::to_string(h.missed) + " not punished)").c_str() : "", goal.c_str());
        out << row;
    }
    out << "\n| honest profile | connection | player-hours | false punishments | per 1000 player-hours | "
           "warnings per player-hour |\n|---|---|---|---|---|---|\n";
    for (const HonestFigure &h : honest) {
        std::snprintf(row, sizeof row, "| %s | %s | %.0f | %d | %.2f | %.3f |\n", h.profile->name.c_str(),
                      h.profile->summary.c_str(), h.playerHours, h.punishments, 1000.0 * h.punishments / h.playerHours,
                      h.warnings / h.playerHours);
        out << row;
    }
}

std::string ClockSvg(const ClockFigures &figures) {
    std::vector<HackFigure> hacks;
    std::vector<HonestFigure> honest;
    Gather(figures, &hacks, &honest);
    const double left = 120.0, barWidth = 400.0, rowHeight = 22.0, limit = 60.0;
    const double hackTop = 70.0;
    const double honestTop = hackTop + rowHeight * static_cast<double>(hacks.size()) + 80.0;
    const double width = left + barWidth + 220.0;
    const double height = honestTop + rowHeight * static_cast<double>(honest.size()) + 40.0;
    std::string svg;
    Append(&svg,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n",
           width, height, width, height);
    Append(&svg, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    Append(&svg, "<text x=\"20\" y=\"24\" font-size=\"16\" font-weight=\"bold\">Pacewarden's command clock check: "
                 "time to punish a speed hack</text>\n");
    Append(&svg, "<text x=\"20\" y=\"42\" fill=\"#555\">%s</text>\n", figures.settings.c_str());
    Append(&svg,
           "<text x=\"20\" y=\"60\" fill=\"#555\">dark bar: median over the seeds; light bar: worst; red tick: the "
           "goal; seconds from switching the hack on</text>\n");
    for (int tick = 0; tick <= 60; tick += 10) {
        const double x = left + barWidth * tick / limit;
        Append(&svg, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x, hackTop - 4, x,
               hackTop + rowHeight * hacks.size());
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%d s</text>\n", x,
               hackTop + rowHeight * hacks.size() + 14, tick);
    }
    for (size_t i = 0; i < hacks.size(); ++i) {
        const HackFigure &h = hacks[i];
        const double y = hackTop + rowHeight * static_cast<double>(i);
        auto extent = [&](double s) { return barWidth * std::min(s < 0 ? limit : s, limit) / limit; };
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 8, y + 14,
               h.hackCase->name.c_str());
        Append(&svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"16\" fill=\"#9ecae1\"/>\n", left, y + 2,
               extent(h.worst));
        Append(&svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"16\" fill=\"#2171b5\"/>\n", left, y + 2,
               extent(h.median));
        if (h.hackCase->goalSeconds > 0.0) {
            const double gx = left + extent(h.hackCase->goalSeconds);
            Append(&svg,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#d62728\" stroke-width=\"3\"/>\n",
                   gx, y, gx, y + 20);
        }
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">median %s, worst %s</text>\n", left + barWidth + 10,
               y + 14, Seconds(h.median).c_str(), Seconds(h.worst).c_str());
    }
    Append(&svg,
           "<text x=\"20\" y=\"%.1f\" font-size=\"14\" font-weight=\"bold\">Honest players: false punishments and "
           "warnings</text>\n",
           honestTop - 30);
    double mostWarnings = 0.0;
    for (const HonestFigure &h : honest)
        mostWarnings = std::max(mostWarnings, h.warnings / h.playerHours);
    const double scale = mostWarnings > 0.0 ? mostWarnings : 1.0;
    Append(&svg,
           "<text x=\"20\" y=\"%.1f\" fill=\"#555\">bar: warnings per player-hour (longest: %.3f); text: false "
           "punishments in the player-hours run</text>\n",
           honestTop - 12, scale);
    for (size_t i = 0; i < honest.size(); ++i) {
        const HonestFigure &h = honest[i];
        const double y = honestTop + rowHeight * static_cast<double>(i);
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 8, y + 14,
               h.profile->name.c_str());
        Append(&svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"16\" fill=\"%s\"/>\n", left, y + 2,
               std::max(1.0, barWidth * (h.warnings / h.playerHours) / scale),
               h.punishments > 0 ? "#d62728" : "#74c476");
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">%d punished in %.0f player-hours</text>\n",
               left + barWidth + 10, y + 14, h.punishments, h.playerHours);
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace sim
