// The scenario player: parses every line first, then runs them in order.
#include "sim/scenario/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace sim {

namespace {

// One parsed line, made by ParseLine and read by RunLine. The line connect 1 "Big Al" ping=30
// yields the words connect, 1 and Big Al, the key ping with the value 30, and a rest that still
// has its quotes. Values stay text here and are converted again when the line runs.
struct Line {
    int number = 0;
    std::string text;
    std::vector<std::string> words;          // positional words, the command first
    std::map<std::string, std::string> keys; // key=value words
    std::string rest;                        // the text after the command word
};

// Thrown by the converters below with only the reason in it. PlayScenario catches it and puts the
// source name and line number in front, so a converter need not know where its text came from.
struct ParseFailure {
    std::string message;
};

// Splits a line into words: blanks separate, double quotes group (and are dropped).
std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        // Blanks at the end of the line lead here; without this test they would add an empty word.
        if (i >= text.size())
            break;
        std::string word;
        bool quoted = false;
        // A quote may open or close anywhere in a word, so ab"c d"e is the single word abc de. A
        // pair of quotes with nothing between them gives an empty word, and a quote left open runs
        // to the end of the line.
        while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                word += text[i];
            ++i;
        }
        words.push_back(word);
    }
    return words;
}

int ToInt(const std::string &text, const char *what) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would otherwise count as a failure.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    // The whole word has to be used up, so "12x" fails. The empty word needs its own test: strtol
    // stops at its terminating zero, which would look like a complete conversion.
    if (text.empty() || *end != '\0' || errno != 0)
        throw ParseFailure{std::string("expected ") + what + ", found '" + text + "'"};
    return static_cast<int>(value);
}

double ToNumber(const std::string &text, const char *what) {
    char *end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan". They are refused here because the range checks in the
    // callers are written as plain comparisons, which NaN would slip through.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
        throw ParseFailure{std::string("expected ") + what + ", found '" + text + "'"};
    return value;
}

// The words are matched exactly, in lower case. The message repeats the table's names by hand, so
// a new entry has to be added to both.
PLUG_LOADTIME ToLoadTime(const std::string &text) {
    static const std::map<std::string, PLUG_LOADTIME> names = {{"never", PT_NEVER},
                                                               {"startup", PT_STARTUP},
                                                               {"changelevel", PT_CHANGELEVEL},
                                                               {"anytime", PT_ANYTIME},
                                                               {"anypause", PT_ANYPAUSE}};
    auto found = names.find(text);
    if (found == names.end())
        throw ParseFailure{"expected now=never|startup|changelevel|anytime|anypause, found '" + text + "'"};
    return found->second;
}

PL_UNLOAD_REASON ToReason(const std::string &text) {
    static const std::map<std::string, PL_UNLOAD_REASON> names = {
        {"null", PNL_NULL},       {"ini_deleted", PNL_INI_DELETED}, {"file_newer", PNL_FILE_NEWER},
        {"command", PNL_COMMAND}, {"cmd_forced", PNL_CMD_FORCED},   {"delayed", PNL_DELAYED},
        {"plugin", PNL_PLUGIN},   {"plg_forced", PNL_PLG_FORCED},   {"reload", PNL_RELOAD}};
    auto found = names.find(text);
    if (found == names.end())
        throw ParseFailure{"expected reason=null|ini_deleted|file_newer|command|cmd_forced|delayed|plugin|"
                           "plg_forced|reload, found '" +
                           text + "'"};
    return found->second;
}

// The starting value of style only gives ParseMoveStyle something to write to; it is never
// returned for a name that was not recognised.
MoveStyle ToStyle(const std::string &text) {
    MoveStyle style = MoveStyle::Run;
    if (!ParseMoveStyle(text, &style))
        throw ParseFailure{"expected style=stand|run|walk|duck|ladder|wade|jump|holdjump|air, found '" + text + "'"};
    return style;
}

// "one": one command a frame with all the msec owed; else a command length.
int ToMsec(const std::string &text) {
    // The special value is returned before the range check, so it does not have to lie within
    // 1..255, the lengths that fit in one byte.
    if (text == "one")
        return kOneCommandPerFrame;
    const int msec = ToInt(text, "msec=<integer>|one");
    if (msec < 1 || msec > 255)
        throw ParseFailure{"expected msec=1..255|one, found '" + text + "'"};
    return msec;
}

// Knows the two real kinds only. The words otherbot and hltv, which a connect line may also give,
// are handled by ParseLine and RunLine before they call this.
ClientKind ToKind(const std::string &text) {
    ClientKind kind = ClientKind::Networked;
    if (!ParseClientKind(text, &kind))
        throw ParseFailure{"expected client=net|fake, found '" + text + "'"};
    return kind;
}

// Uses the speed lookup purely as a test of the name and throws the speed away. What comes back is
// a reference to the argument itself, so a caller that passes a temporary has to copy the result
// within the same statement, as the connect command does.
const std::string &ToWeapon(const std::string &text) {
    float speed = 0.0f;
    if (!WeaponMaxSpeed(text, &speed))
        throw ParseFailure{"unknown weapon '" + text + "' (knife, usp, glock18, deagle, ak47, m4a1, awp, m249, ...)"};
    return text;
}

// What each command takes: its positional words after the command word, each an integer
// ('i'), a number ('n') or any text ('s'), the first `required` of them required, and its keys.
struct Grammar {
    const char *usage;
    // One letter per positional word, so its length is also the most words allowed. Null means
    // free text: the line is not split into words and keys, and the command reads Line::rest
    // instead.
    const char *kinds;
    size_t required;
    // The key names allowed on the line; any other key=value word is an error.
    std::vector<std::string> keys;
};

// The table that ParseLine checks lines against. For map, kinds "si" with 1 required accepts "map
// de_dust2" and "map de_dust2 32", and refuses "map de_dust2 x" with the usage text. A new command
// needs a branch in RunLine too, since an entry alone would parse and then do nothing. Limits on
// values are not expressed here; they need a check in ParseLine.
const std::map<std::string, Grammar> &Commands() {
    static const std::map<std::string, Grammar> commands = {
        {"load", {"load [now=startup]", "", 0, {"now"}}},
        {"map", {"map <name> [maxplayers]", "si", 1, {}}},
        {"endmap", {"endmap", "", 0, {}}},
        {"connect",
         {"connect <slot> <name> [ping=N] [loss=N] [address=A] [reject=REASON] [client=net|fake|otherbot|hltv] "
          "[weapon=NAME] [rtt=MS] [updaterate=N]",
          "is",
          2,
          {"ping", "loss", "address", "reject", "client", "weapon", "rtt", "updaterate"}}},
        {"lerp", {"lerp <slot> <ms>", "ii", 2, {}}},
        {"engine",
         {"engine [max_ticks=N] [null_streak=N] [clamp_interp=0|1] [rate_avg=N] [rate_burst=N] [rate_avg_punish=M] "
          "[rate_burst_punish=M] [samples=N] [max_error=MS] [max_scale=F] [min_scale=F] [punish=M] [max_warnings=N]",
          "",
          0,
          {"max_ticks", "null_streak", "clamp_interp", "rate_avg", "rate_burst", "rate_avg_punish", "rate_burst_punish",
           "samples", "max_error", "max_scale", "min_scale", "punish", "max_warnings"}}},
        {"weapon", {"weapon <slot> <name>", "is", 2, {}}},
        {"enter", {"enter <slot>", "i", 1, {}}},
        {"disconnect", {"disconnect <slot>", "i", 1, {}}},
        {"rename", {"rename <slot> <name>", "is", 2, {}}},
        {"setinfo", {"setinfo <slot> <key> <value>", "iss", 3, {}}},
        {"ping", {"ping <slot> <ping> <loss>", "iii", 3, {}}},
        {"kill", {"kill <slot>", "i", 1, {}}},
        {"revive", {"revive <slot>", "i", 1, {}}},
        {"restart", {"restart [delay=S]", "", 0, {"delay"}}},
        {"teleport", {"teleport <slot> <x> <y> <z>", "innn", 4, {}}},
        {"face", {"face <slot> <yaw degrees>", "in", 2, {}}},
        {"move", {"move <slot> [style=run] [speed=1.0] [msec=10|one]", "i", 1, {"style", "speed", "msec"}}},
        {"stop", {"stop <slot>", "i", 1, {}}},
        {"run",
         {"run <slot> seconds=S [style=run] [speed=1.0] [msec=10|one]", "i", 1, {"seconds", "style", "speed", "msec"}}},
        {"frames", {"frames <count>", "i", 1, {}}},
        {"busy", {"busy <before|read|after|off> [S|MIN-MAX] [every=S|MIN-MAX] [slot=N]", "ss", 1, {"every", "slot"}}},
        {"loaded", {"loaded <MS|MIN-MAX|off>", "s", 1, {}}},
        {"wait", {"wait <seconds>", "n", 1, {}}},
        {"until", {"until <server time>", "n", 1, {}}},
        {"time", {"time <server time>", "n", 1, {}}},
        {"console", {"console <command line>", nullptr, 0, {}}},
        {"detach", {"detach [now=anytime] [reason=command]", "", 0, {"now", "reason"}}},
        {"unload", {"unload", "", 0, {}}},
        {"note", {"note <text>", nullptr, 0, {}}},
        {"net",
         {"net <slot> [profile=home] [fps=N] [wobble=F] [cmdrate=N] [backup=N] [latency=MS] [jitter=MS] [loss=PCT] "
          "[burst=N] [stalls=S] [stall=S] [collapses=S] [collapse=S] [collapsefps=N] [hitches=S] [hitch=S] "
          "[drift=PCT] [load=S] [uplink=KB/S] [packet=BYTES] [seed=N]",
          "i",
          1,
          {"profile", "fps",   "wobble", "cmdrate", "backup",    "latency",  "jitter",
           "loss",    "burst", "stalls", "stall",   "collapses", "collapse", "collapsefps",
           "hitches", "hitch", "drift",  "load",    "uplink",    "packet",   "seed"}}},
        {"hack",
         {"hack <slot> <off|FACTOR|bursts|slowfast> [factor=F] [on=S] [period=S] [group=N] [groupevery=S] [slow=F] "
          "[slowfor=S] [fastfor=S] [clock=whole|msec]",
          "is",
          2,
          {"factor", "on", "period", "group", "groupevery", "slow", "slowfor", "fastfor", "clock"}}},
    };
    return commands;
}

// Reads an optional key in the unit the user types. Both bounds are allowed values, and they apply
// only to a value that was given: the fallback is returned without a check. The substr calls
// merely shorten the six decimals of to_string, so the bounds 1 and 1000 are shown as
// 1.0000..1000.000.
double KeyNumber(const Line &line, const char *name, double fallback, double lowest, double highest) {
    auto found = line.keys.find(name);
    if (found == line.keys.end())
        return fallback;
    const double value = ToNumber(found->second, name);
    if (value < lowest || value > highest)
        throw ParseFailure{std::string("expected ") + name + "=" + std::to_string(lowest).substr(0, 6) + ".." +
                           std::to_string(highest).substr(0, 8) + ", found '" + found->second + "'"};
    return value;
}

// A length in seconds: "S" or a range "MIN-MAX".
void KeyRange(const Line &line, const char *name, double range[2]) {
    // An absent key leaves the range as the caller filled it, which is how the values of a named
    // profile survive.
    auto found = line.keys.find(name);
    if (found == line.keys.end())
        return;
    const std::string &text = found->second;
    // The search starts at the second character so that a leading minus sign is not taken for the
    // separator: "-5" is read as the number -5 and then refused for being negative. "0.2-0.5"
    // gives 0.2 and 0.5, while "3" has no dash and gives 3 for both ends.
    const size_t dash = text.find('-', 1);
    const double low = ToNumber(text.substr(0, dash), name);
    const double high = dash == std::string::npos ? low : ToNumber(text.substr(dash + 1), name);
    if (low < 0.0 || high < low || high > 3600.0)
        throw ParseFailure{std::string("expected ") + name + "=S or MIN-MAX seconds, found '" + text + "'"};
    range[0] = low;
    range[1] = high;
}

// "S" or "MIN-MAX" as a positional word (busy, loaded): a range of numbers from `lowest` to `highest`.
void WordRange(const std::string &text, const char *what, double lowest, double highest, double range[2]) {
    // Splits the text as KeyRange does, but the caller names the bounds and the wording, since
    // busy counts in seconds and loaded in milliseconds. The range is written only after every
    // check has passed.
    const size_t dash = text.find('-', 1);
    const double low = ToNumber(text.substr(0, dash), what);
    const double high = dash == std::string::npos ? low : ToNumber(text.substr(dash + 1), what);
    if (low < lowest || high < low || high > highest)
        throw ParseFailure{std::string("expected ") + what + ", found '" + text + "'"};
    range[0] = low;
    range[1] = high;
}

// The busy line: where, how long, how often (every: 0 once, in the next frame).
struct BusyLine {
    bool off = false;
    ServerBusy busy;
    // Decides in RunLine whether the stretch is registered with AddBusy or handed over once with
    // Busy.
    bool repeated = false;
};

// Called twice for each busy line: by ParseLine only for its errors, and by RunLine for the
// result. It reads nothing but the line, so both calls come to the same answer.
BusyLine BusyOf(const Line &line) {
    BusyLine result;
    const char *usage = "busy <before|read|after|off> [S|MIN-MAX] [every=S|MIN-MAX] [slot=N]";
    // "off" stands alone; a length or a key after it is refused.
    if (line.words[1] == "off") {
        if (line.words.size() > 2 || !line.keys.empty())
            throw ParseFailure{std::string("expected: ") + usage};
        result.off = true;
        return result;
    }
    if (!ParseBusyPoint(line.words[1], &result.busy.point))
        throw ParseFailure{"expected busy before|read|after|off, found '" + line.words[1] + "'"};
    // The grammar requires only one word because "off" takes no length, so the length that the
    // other forms need is checked here.
    if (line.words.size() < 3)
        throw ParseFailure{std::string("expected: ") + usage};
    WordRange(line.words[2], "the seconds busy (S or MIN-MAX, 0..60)", 0.0, 60.0, result.busy.seconds);
    auto every = line.keys.find("every");
    if (every != line.keys.end()) {
        WordRange(every->second, "every=S or MIN-MAX seconds (0.01..86400)", 0.01, 86400.0, result.busy.every);
        result.repeated = true;
    } else if (result.busy.seconds[1] > result.busy.seconds[0]) {
        // A single stretch reaches the server as seconds[0] alone, so the upper end of a range
        // would be lost.
        throw ParseFailure{"a range of seconds busy needs every=; once, give one length: '" + line.words[2] + "'"};
    }
    auto slot = line.keys.find("slot");
    // 0 means that no slot was named; the slots a line can give start at 1.
    result.busy.afterSlot = 0;
    if (slot != line.keys.end()) {
        result.busy.afterSlot = ToInt(slot->second, "slot=<integer>");
        if (result.busy.point != BusyPoint::InRead || result.busy.afterSlot < 1 || result.busy.afterSlot > 32)
            throw ParseFailure{"slot=1..32 goes with busy read only, found '" + slot->second + "'"};
    }
    return result;
}

// Starts from the default connection or a named profile and lets the other keys replace single
// values. The keys sit in a map, so their order on the line does not matter: profile=wifi loss=5
// and loss=5 profile=wifi are the same.
ConnectionProfile ConnectionOf(const Line &line) {
    ConnectionProfile p;
    auto named = line.keys.find("profile");
    if (named != line.keys.end()) {
        const NamedConnection *found = FindNamedConnection(named->second);
        if (found == nullptr) {
            // Builds the list of valid names from the table itself, so the message stays right
            // when a profile is added.
            std::string names;
            for (const NamedConnection &connection : NamedConnections())
                names += (names.empty() ? "" : "|") + connection.name;
            throw ParseFailure{"expected profile=" + names + ", found '" + named->second + "'"};
        }
        p = found->profile;
    }
    // In each of these lines the fallback is the value already in p, so a key that is not given
    // changes nothing.
    p.fps = KeyNumber(line, "fps", p.fps, 1, 1000);
    p.fpsWobble = KeyNumber(line, "wobble", p.fpsWobble, 0, 0.9);
    p.cmdRate = KeyNumber(line, "cmdrate", p.cmdRate, 1, 1000);
    p.cmdBackup = static_cast<int>(KeyNumber(line, "backup", p.cmdBackup, 0, 8));
    // Typed in milliseconds but kept in seconds, so the fallback is scaled up and the result down
    // again. A profile latency of 0.04 is passed as 40 and comes back as 0.04, while latency=60
    // gives 0.06. Jitter works the same way.
    p.latency = KeyNumber(line, "latency", p.latency * 1000.0, 0, 5000) / 1000.0;
    p.jitter = KeyNumber(line, "jitter", p.jitter * 1000.0, 0, 5000) / 1000.0;
    // Typed in percent and kept as a fraction: loss=5 becomes 0.05. Drift is converted likewise,
    // but may be negative.
    p.loss = KeyNumber(line, "loss", p.loss * 100.0, 0, 90) / 100.0;
    p.lossBurst = KeyNumber(line, "burst", p.lossBurst, 1, 100);
    p.stallEvery = KeyNumber(line, "stalls", p.stallEvery, 0, 1e6);
    KeyRange(line, "stall", p.stallSeconds);
    p.collapseEvery = KeyNumber(line, "collapses", p.collapseEvery, 0, 1e6);
    KeyRange(line, "collapse", p.collapseSeconds);
    p.collapseFps = KeyNumber(line, "collapsefps", p.collapseFps, 1, 1000);
    p.hitchEvery = KeyNumber(line, "hitches", p.hitchEvery, 0, 1e6);
    KeyRange(line, "hitch", p.hitchSeconds);
    p.drift = KeyNumber(line, "drift", p.drift * 100.0, -5, 5) / 100.0;
    KeyRange(line, "load", p.loadSeconds);
    // Typed in thousands of bytes per second, so uplink=16 is stored as 16000.
    p.uplinkBytesPerSecond = KeyNumber(line, "uplink", p.uplinkBytesPerSecond / 1000.0, 0, 1e6) * 1000.0;
    p.packetBytes = KeyNumber(line, "packet", p.packetBytes, 1, 4000);
    // Goes through a double without loss, because whole numbers up to 4e9 are held exactly.
    p.seed = static_cast<uint64_t>(KeyNumber(line, "seed", static_cast<double>(p.seed), 0, 4e9));
    return p;
}

// The engine line's keys and the ReHLDS cvars they set.
const std::pair<const char *, const char *> kEngineCvarKeys[] = {
    {"max_ticks", "sv_rehlds_movecmd_max_ticks"},
    {"null_streak", "sv_rehlds_movecmd_max_null_streak"},
    {"clamp_interp", "sv_rehlds_movecmd_clamp_interp"},
    {"rate_avg", "sv_rehlds_movecmdrate_max_avg"},
    {"rate_burst", "sv_rehlds_movecmdrate_max_burst"},
    {"rate_avg_punish", "sv_rehlds_movecmdrate_avg_punish"},
    {"rate_burst_punish", "sv_rehlds_movecmdrate_burst_punish"},
    {"samples", "sv_rehlds_movecmdtime_samples"},
    {"max_error", "sv_rehlds_movecmdtime_max_error"},
    {"max_scale", "sv_rehlds_movecmdtime_max_scale"},
    {"min_scale", "sv_rehlds_movecmdtime_min_scale"},
    {"punish", "sv_rehlds_movecmdtime_punish"},
    {"max_warnings", "sv_rehlds_movecmdtime_max_warnings"},
};

// The third word either names a pattern or is itself the factor. The choice sets the kind and a
// starting factor, then the keys below adjust it. For "off" the result is a default SpeedHack,
// which RunLine passes on like any other.
SpeedHack HackOf(const Line &line) {
    SpeedHack hack;
    const std::string &what = line.words[2];
    if (what == "off")
        return hack;
    if (what == "bursts") {
        hack.kind = SpeedHack::Kind::Bursts;
        hack.factor = 2.0;
    } else if (what == "slowfast") {
        hack.kind = SpeedHack::Kind::SlowThenFast;
        hack.factor = 1.5;
    } else {
        hack.kind = SpeedHack::Kind::Constant;
        hack.factor = ToNumber(what, "off|FACTOR|bursts|slowfast");
        if (!(hack.factor > 0.0) || hack.factor > 100.0)
            throw ParseFailure{"expected a hack factor of 0..100, found '" + what + "'"};
    }
    // Applies to all three patterns and comes last, so it also wins over a factor given as the
    // third word: "hack 1 1.5 factor=3" runs at 3, and "hack 1 bursts" without the key at 2.
    hack.factor = KeyNumber(line, "factor", hack.factor, 0.01, 100);
    hack.onSeconds = KeyNumber(line, "on", hack.onSeconds, 0, 3600);
    hack.period = KeyNumber(line, "period", hack.period, 0.01, 3600);
    hack.slowFactor = KeyNumber(line, "slow", hack.slowFactor, 0.01, 100);
    hack.slowSeconds = KeyNumber(line, "slowfor", hack.slowSeconds, 0, 3600);
    hack.fastSeconds = KeyNumber(line, "fastfor", hack.fastSeconds, 0, 3600);
    hack.groupBursts = static_cast<int>(KeyNumber(line, "group", hack.groupBursts, 1, 100));
    hack.groupPeriod = KeyNumber(line, "groupevery", hack.groupPeriod, 0, 3600);
    auto clock = line.keys.find("clock");
    if (clock != line.keys.end()) {
        if (clock->second != "whole" && clock->second != "msec")
            throw ParseFailure{"expected clock=whole|msec, found '" + clock->second + "'"};
        hack.msecOnly = clock->second == "msec";
    }
    return hack;
}

// Expects text that begins with a character other than a blank; PlayScenario skips empty lines and
// comments and cuts the leading blanks, so there is at least one word for front(). The line is
// first split by the command's grammar, then each value is converted once as a trial.
Line ParseLine(int number, const std::string &raw) {
    Line line;
    line.number = number;
    line.text = raw;
    std::vector<std::string> words = Words(raw);
    std::string command = words.front();
    auto grammar = Commands().find(command);
    if (grammar == Commands().end())
        throw ParseFailure{"unknown command '" + command + "'"};
    // The rest is cut from the raw text instead of being joined from the words, so console and
    // note keep their quotes and inner spacing.
    size_t start = raw.find(command) + command.size();
    line.rest = raw.substr(start);
    while (!line.rest.empty() && (line.rest.front() == ' ' || line.rest.front() == '\t'))
        line.rest.erase(line.rest.begin());
    line.words.push_back(command);
    // Tested before kinds is used further down, since kinds is null for these commands.
    bool freeText = grammar->second.kinds == nullptr;
    for (size_t i = 1; i < words.size() && !freeText; ++i) {
        size_t equals = words[i].find('=');
        // Only the first equals sign splits, so address=a=b has the value a=b. A word that begins
        // with the sign has no key name and stays positional.
        if (equals != std::string::npos && equals > 0) {
            std::string key = words[i].substr(0, equals);
            bool known = false;
            for (const std::string &k : grammar->second.keys)
                known = known || k == key;
            if (!known)
                throw ParseFailure{"unknown key '" + key + "'; expected: " + grammar->second.usage};
            // A key given twice keeps its last value.
            line.keys[key] = words[i].substr(equals + 1);
        } else {
            line.words.push_back(words[i]);
        }
    }
    size_t positional = line.words.size() - 1;
    const Grammar &g = grammar->second;
    if (!freeText) {
        // The number of letters is the upper limit: "si" allows two words, so a third one after
        // map brings up the usage text.
        size_t most = std::char_traits<char>::length(g.kinds);
        if (positional < g.required || positional > most)
            throw ParseFailure{std::string("expected: ") + g.usage};
        for (size_t i = 0; i < positional; ++i) {
            const std::string &word = line.words[i + 1];
            // The converter's own message would name only the type. It is caught and replaced by
            // one that shows the form of the whole command together with the word at fault.
            try {
                if (g.kinds[i] == 'i')
                    ToInt(word, "an integer");
                else if (g.kinds[i] == 'n')
                    ToNumber(word, "a number");
            } catch (const ParseFailure &) {
                throw ParseFailure{std::string("expected: ") + g.usage + " ('" + word + "' is not " +
                                   (g.kinds[i] == 'i' ? "an integer" : "a number") + ")"};
            }
        }
    }
    // The grammar can require positional words but not keys, so the one key that must be present
    // is checked by hand.
    if (command == "run" && line.keys.count("seconds") == 0)
        throw ParseFailure{std::string("expected: ") + g.usage};

    // Check every value now, so that a script fails before it starts.
    if (command == "net")
        ConnectionOf(line);
    // As with net and busy, the result is dropped and only a possible exception matters; RunLine
    // builds the value again from the same line.
    if (command == "hack")
        HackOf(line);
    if (command == "busy")
        BusyOf(line);
    if (command == "restart")
        KeyNumber(line, "delay", 0.0, 0.0, 60.0);
    double loaded[2];
    // The array only receives the checked range and is not read. "off" is left out because it is
    // not a number.
    if (command == "loaded" && line.words[1] != "off")
        WordRange(line.words[1], "loaded MS, MIN-MAX milliseconds (1..1000) or off", 1.0, 1000.0, loaded);
    if (line.keys.count("ping"))
        ToInt(line.keys["ping"], "ping=<integer>");
    // On a net line loss is a percentage that may have a fraction, and ConnectionOf has already
    // checked it; elsewhere it has to be an integer.
    if (line.keys.count("loss") && command != "net")
        ToInt(line.keys["loss"], "loss=<integer>");
    if (line.keys.count("rtt"))
        ToNumber(line.keys["rtt"], "rtt=<milliseconds>");
    if (line.keys.count("updaterate"))
        ToInt(line.keys["updaterate"], "updaterate=<integer>");
    // RunLine would store both, with no rule here for which of them should count, so the line is
    // refused.
    if (line.keys.count("ping") && (line.keys.count("rtt") || line.keys.count("updaterate")))
        throw ParseFailure{"ping= is the engine's answer: give it, or the round trip (rtt=, updaterate=), not both"};
    if (line.keys.count("msec"))
        ToMsec(line.keys["msec"]);
    // These two words are accepted without regard to case and turned into a kind by RunLine;
    // ToKind would reject them.
    if (line.keys.count("client") && !EqualNoCase(line.keys["client"], "otherbot") &&
        !EqualNoCase(line.keys["client"], "hltv"))
        ToKind(line.keys["client"]);
    if (line.keys.count("weapon"))
        ToWeapon(line.keys["weapon"]);
    // The value has to be a number, but it is the typed text that RunLine sends to the console.
    // The settings go out in the order of kEngineCvarKeys, not in the order on the line.
    if (command == "engine")
        for (const auto &entry : line.keys)
            ToNumber(entry.second, (entry.first + "=<number>").c_str());
    if (command == "weapon")
        ToWeapon(line.words[2]);
    if (line.keys.count("speed"))
        ToNumber(line.keys["speed"], "speed=<number>");
    if (line.keys.count("seconds"))
        ToNumber(line.keys["seconds"], "seconds=<number>");
    if (line.keys.count("style"))
        ToStyle(line.keys["style"]);
    if (line.keys.count("now"))
        ToLoadTime(line.keys["now"]);
    if (line.keys.count("reason"))
        ToReason(line.keys["reason"]);
    return line;
}

// Narration is optional: a null stream drops the text, so callers need no test of their own.
void Say(std::ostream *narration, const std::string &text) {
    if (narration != nullptr)
        *narration << text << "\n";
}

// Carries out one line by comparing the command word and calling the server. The grammar has
// already guaranteed that the required words exist and that numbers are numbers, so a branch tests
// only for optional words. *loadTried lives in PlayScenario and carries over from line to line.
void RunLine(Server &server, const Line &line, bool *loadTried, std::ostream *narration) {
    const std::string &command = line.words[0];
    auto word = [&](size_t i) { return line.words[i]; };
    auto slot = [&]() { return ToInt(word(1), "a slot"); };
    // Returns the typed text or the default, also as text, so both take the same path through the
    // converter.
    auto key = [&](const char *name, const std::string &fallback) {
        auto found = line.keys.find(name);
        return found != line.keys.end() ? found->second : fallback;
    };
    // Marks the attempt before its outcome is known, so a failed load is not repeated by the next
    // map line. A failure is only narrated and the scenario goes on without the plugin.
    auto load = [&](PLUG_LOADTIME now) {
        *loadTried = true;
        if (server.Load(now))
            Say(narration, "[sim] plugin loaded and attached");
        else
            Say(narration, "[sim] load failed: " + server.LastError());
    };

    if (command == "load") {
        load(ToLoadTime(key("now", "startup")));
    } else if (command == "map") {
        // The first map loads the plugin by itself unless the caller has already done so or a load
        // line came before. After an unload, a later map does not bring it back, because loadTried
        // stays true.
        if (!*loadTried && !server.PluginLoaded())
            load(PT_STARTUP);
        // Without a second word the map starts with 32 player places.
        server.StartMap(word(1), line.words.size() > 2 ? ToInt(word(2), "maxplayers") : 32);
    } else if (command == "endmap") {
        server.EndMap();
    } else if (command == "connect") {
        ClientSetup setup;
        setup.ping = ToInt(key("ping", "30"), "ping");
        setup.loss = ToInt(key("loss", "0"), "loss");
        setup.address = key("address", "");
        setup.gameRejects = key("reject", "");
        const std::string client = key("client", "net");
        setup.gameBot = !EqualNoCase(client, "otherbot");
        setup.proxy = EqualNoCase(client, "hltv");
        // The client word sets three fields. "net" and "fake" give their own kind with gameBot
        // true and proxy false; "otherbot" gives a fake kind with gameBot false; "hltv" gives a
        // networked kind with gameBot and proxy both true.
        setup.kind = ToKind(setup.gameBot ? (setup.proxy ? "net" : client) : "fake");
        setup.weapon = ToWeapon(key("weapon", "usp"));
        // A round trip or an update rate: the engine's own estimate answers, not a given ping.
        if (line.keys.count("rtt") || line.keys.count("updaterate")) {
            // Either key is enough, and the other takes its default: rtt=80 alone goes with an
            // update rate of 30, and updaterate=100 alone with a round trip of 0. A negative round
            // trip is raised to 0.
            setup.roundTripMs = std::max(ToNumber(key("rtt", "0"), "rtt"), 0.0);
            setup.updateRate = ToInt(key("updaterate", "30"), "updaterate");
        }
        // A refused connection is an outcome a scenario may want to show, for example with
        // reject=, so it is narrated and does not stop the run.
        if (!server.Connect(slot(), word(2), setup))
            Say(narration, "[sim] connect " + word(1) + " refused");
    } else if (command == "enter") {
        server.Enter(slot());
    } else if (command == "disconnect") {
        server.Disconnect(slot());
    } else if (command == "rename") {
        server.Rename(slot(), word(2));
    } else if (command == "setinfo") {
        server.SetUserInfo(slot(), word(2), word(3));
    } else if (command == "ping") {
        server.SetNetStats(slot(), ToInt(word(2), "ping"), ToInt(word(3), "loss"));
    } else if (command == "kill") {
        server.Kill(slot());
    } else if (command == "revive") {
        server.Revive(slot());
    } else if (command == "restart") {
        server.RestartRound(KeyNumber(line, "delay", 0.0, 0.0, 60.0));
    } else if (command == "teleport") {
        server.Teleport(slot(), static_cast<float>(ToNumber(word(2), "x")), static_cast<float>(ToNumber(word(3), "y")),
                        static_cast<float>(ToNumber(word(4), "z")));
    } else if (command == "face") {
        server.Face(slot(), static_cast<float>(ToNumber(word(2), "yaw")));
    } else if (command == "move" || command == "run") {
        // run is a move followed by a wait and a stop for the same slot, all in one line. A plain
        // move returns without waiting, so server time has to be advanced by a later line such as
        // wait or frames.
        MoveStyle style = ToStyle(key("style", "run"));
        double speed = ToNumber(key("speed", "1"), "speed");
        int msec = ToMsec(key("msec", "10"));
        server.Move(slot(), style, speed, msec);
        if (command == "run") {
            server.Wait(ToNumber(key("seconds", "0"), "seconds"));
            server.Stop(slot());
        }
    } else if (command == "stop") {
        server.Stop(slot());
    } else if (command == "weapon") {
        server.Arm(slot(), word(2));
    } else if (command == "frames") {
        server.Frames(ToInt(word(1), "a frame count"));
    } else if (command == "busy") {
        const BusyLine busy = BusyOf(line);
        // A stretch that happens once passes only the lower end of its length, which equals the
        // upper end because BusyOf refuses a range without every=.
        if (busy.off)
            server.ClearBusy();
        else if (busy.repeated)
            server.AddBusy(busy.busy);
        else
            server.Busy(busy.busy.point, busy.busy.seconds[0], busy.busy.afterSlot);
    } else if (command == "loaded") {
        // Stays at 0 and 0 for "off", and that pair is what the server is given then.
        double range[2] = {0.0, 0.0};
        if (word(1) != "off")
            WordRange(word(1), "loaded", 1.0, 1000.0, range);
        server.SetLoadedFrames(range[0], range[1]);
    } else if (command == "wait") {
        server.Wait(ToNumber(word(1), "seconds"));
    } else if (command == "until") {
        server.RunUntil(ToNumber(word(1), "a server time"));
    } else if (command == "time") {
        server.SetTime(ToNumber(word(1), "a server time"));
    } else if (command == "console") {
        // Passes the untouched text after the command word, so quotes reach the console as they
        // were typed.
        server.Console(line.rest);
    } else if (command == "detach") {
        int result = server.Detach(ToLoadTime(key("now", "anytime")), ToReason(key("reason", "command")));
        // Only 1 counts as success; every other result is narrated as a refusal with the server's
        // last error, and the scenario continues.
        Say(narration,
            result == 1 ? "[sim] plugin detached and unloaded" : "[sim] detach refused: " + server.LastError());
    } else if (command == "unload") {
        server.Unload();
    } else if (command == "note") {
        Say(narration, "[note] " + line.rest);
    } else if (command == "net") {
        server.SetConnection(slot(), ConnectionOf(line));
    } else if (command == "hack") {
        server.SetSpeedHack(slot(), HackOf(line));
    } else if (command == "lerp") {
        server.SetLerpMsec(slot(), ToInt(word(2), "milliseconds"));
    } else if (command == "engine") {
        // Typed at the console: a stock engine answers that it knows no such cvar.
        for (const auto &entry : kEngineCvarKeys)
            if (line.keys.count(entry.first) != 0)
                server.Console(std::string(entry.second) + " " + line.keys.at(entry.first));
    }
}

} // namespace

// Works in two passes, so that a malformed line near the end is reported before the server has
// been touched. False means that a line could not be understood; a failed load, a refused
// connection or a refused detach still gives true. *error is written only on failure, and both
// error and narration may be null.
bool PlayScenario(Server &server, const std::string &text, const std::string &source, std::string *error,
                  std::ostream *narration) {
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Counts blank lines and comments too, so the number in a message matches the one an
        // editor shows.
        ++number;
        // getline removes only the line feed, so a file with CR LF endings would otherwise keep a
        // carriage return in its last word.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        size_t first = raw.find_first_not_of(" \t");
        // A '#' starts a comment only as the first character after the blanks. Further along it
        // belongs to the line, so "console kick #3" arrives whole.
        if (first == std::string::npos || raw[first] == '#')
            continue;
        try {
            lines.push_back(ParseLine(number, raw.substr(first)));
        } catch (const ParseFailure &failure) {
            if (error != nullptr)
                *error = source + ":" + std::to_string(number) + ": " + failure.message;
            return false;
        }
    }
    // Starts anew for each scenario, so the first map line of a second scenario may load the
    // plugin if none is loaded.
    bool loadTried = false;
    for (const Line &line : lines) {
        try {
            RunLine(server, line, &loadTried, narration);
        } catch (const ParseFailure &failure) {
            // Uses the number stored in the line, since the reading loop's counter has reached the
            // end of the text by now.
            if (error != nullptr)
                *error = source + ":" + std::to_string(line.number) + ": " + failure.message;
            return false;
        }
    }
    return true;
}

// The path doubles as the source name, so errors read "path:line: reason". An empty text is taken
// as a failed read, so an empty file is an error here, while PlayScenario itself accepts an empty
// text and does nothing.
bool PlayScenarioFile(Server &server, const std::string &path, std::string *error, std::ostream *narration) {
    std::string text = ReadWholeFile(path);
    if (text.empty()) {
        if (error != nullptr)
            *error = path + ": cannot read the scenario file (missing or empty)";
        return false;
    }
    return PlayScenario(server, text, path, error, narration);
}

namespace {

// These texts go through the same parser as a scenario file, so they follow the same rules and may
// hold comments. The literals last as long as the program, which is why plain pointers can be
// handed out.
const std::map<std::string, const char *> &BuiltIns() {
    static const std::map<std::string, const char *> scenarios = {
        {"demo", R"(# Two honest players and one who sends three times the real msec (a speedhack).
note map start: the plugin arms its sound interception
map de_dust2 32
connect 1 Alpha ping=30
connect 2 Bravo ping=45
connect 3 Mallory ping=35
enter 1
enter 2
enter 3
move 1 style=run
move 2 style=walk
move 3 style=run speed=3
wait 30
note a name-change flood
rename 2 Charlie
wait 1
rename 2 Dave
wait 1
rename 2 Erin
wait 1
rename 2 Frank
wait 1
rename 2 Grace
wait 1
rename 2 Heidi
wait 1
rename 2 Ivan
wait 1
console pcw_info
endmap
)"},
        {"idle", R"(# A map with one player standing still, then a map change.
map de_dust2 16
connect 1 Alpha
enter 1
wait 5
map de_inferno 16
wait 5
endmap
)"},
    };
    return scenarios;
}

} // namespace

// Returns null for an unknown name, which is matched exactly; the caller does not own the text.
const char *BuiltInScenario(const std::string &name) {
    auto found = BuiltIns().find(name);
    return found != BuiltIns().end() ? found->second : nullptr;
}

// The names come out in alphabetical order because the map is sorted by key: demo, then idle.
std::vector<std::string> BuiltInScenarioNames() {
    std::vector<std::string> names;
    for (const auto &entry : BuiltIns())
        names.push_back(entry.first);
    return names;
}

} // namespace sim
