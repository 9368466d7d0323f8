// A ReHLDS engine's limits on the move commands of networked clients and its own speed-hack
// detection (rehlds/rehlds/rehlds_security.cpp, called from SV_RunCmd and SV_ParseMove when the
// engine is built with its fixes). A stock engine has none of them.
//
// Per command that came in a packet (SV_RunCmd with fNetCmd, before a long command is split,
// never for a bot or a copy of the last command), after the clock brake let it through, in this
// order, each dropping the command when it fires:
//   - more than max_ticks commands of the client already ran in this frame (so max_ticks + 1 run);
//   - more than max_null_streak msec-0 commands in a row (0: off);
//   - lerp_msec outside 0..100 (clamp_interp);
//   - the speed check (below).
// A command these drop never reaches the game and does not count for the clock brake.
//
// The speed check keeps, per client, in whole milliseconds of the engine's real clock: `msecTime`,
// the real time of its first command plus every msec it has sent since (a dropped one taken back
// out); error = msecTime - now. And a scale: the msec of its commands over the real time that
// passed between them, summed until `samples` commands are in, then both sums divided by
// `samples` and the next window summed on top of that mean. A command that finds
// error > max_error with scale > max_scale is a speedhack, error < -max_error with
// scale < min_scale slow motion (and an error below -2 x max_error sets msecTime to now). Such a
// command is dropped; with max_warnings >= 0 it is also warned, and the warning after max_warnings
// drops the client. Commands within the scales add their msec up; every 2 x samples of them take
// one warning of each kind back; a command outside the scales starts that count again.
//
// The rate limiter (CMoveCommandRateLimiter): each packet adds its new commands and the dropped
// ones it reports; more than max_burst a second since the last half-second step (counted over at
// least 0.2 s), or an average above max_avg (each half-second step: 2/3 of the old one and 1/3 of
// the step's rate), drops the client with a ban.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/server/internal.h"

namespace sim {

namespace {

constexpr int kMaxInterpolationMsec = 100; // MAX_EX_INTERP (0.1 s); HLTV proxies may use 200
enum Abuse { kSpeedHack = 0, kSlowMotion = 1, kNoAbuse = -1 };

// A cvar's value (a float, as the engine keeps it), widened for the comparisons.
double Value(const cvar_t *cvar) { return cvar != nullptr ? static_cast<double>(cvar->value) : 0.0; }

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The address without its port (NET_BaseAdrToString).
std::string BaseAddress(const std::string &address) {
    const size_t colon = address.rfind(':');
    return colon == std::string::npos ? address : address.substr(0, colon);
}

// How the engine drops a client for abuse: Con_DPrintf, maybe an addip, then SV_DropClient.
void PunishClient(ServerState &s, int slot, const std::string &what, double figure, double punish,
                  bool saysPermanently) {
    ClientSlot &client = s.clients[slot];
    const std::string name = client.name;
    EnginePunishment record;
    record.time = s.serverTime;
    record.realTime = s.realTime;
    record.figure = figure;
    record.banned = !(punish < 0.0);
    record.reason = (record.banned ? "Banned for " : "Kicked for ") + what;
    char line[256];
    const char *action = !record.banned ? "Kicked" : saysPermanently && punish == 0.0 ? "Permanently banned" : "Banned";
    std::snprintf(line, sizeof line, "%s %s for %s (%.1f)\n", name.c_str(), action, what.c_str(), figure);
    ConsoleWrite(s, line);
    if (record.banned) {
        std::snprintf(line, sizeof line, "addip %.1f %s\n", punish, BaseAddress(client.address).c_str());
        s.commandBuffer += line;
    }
    s.enginePunishments[slot].push_back(record);
    ConsoleWrite(s, "Dropped " + name + " from server\nReason:  " + record.reason + "\n");
    DropClient(s, slot);
}

// The speed check's part of CheckLimits: the abuse this command shows, with the scale.
Abuse SpeedCheck(ServerState &s, EngineCommandState &state, int msec, double *scale) {
    const auto &c = s.limitCvars;
    const uint64_t now = static_cast<uint64_t>(s.realTime * 1000.0);
    if (state.msecTime == 0)
        state.msecTime = now;
    if (state.lastUpdateTime == 0)
        state.lastUpdateTime = now;
    state.msecTime += static_cast<uint64_t>(msec);
    const uint64_t samples = static_cast<uint64_t>(Value(c.samples));
    if (state.windowCommands < samples) {
        state.averageMsec += msec;
        state.averageServerTime += static_cast<double>(now - state.lastUpdateTime);
        ++state.windowCommands;
    } else {
        state.averageMsec /= static_cast<double>(samples);
        state.averageServerTime /= static_cast<double>(samples);
        state.windowCommands = 0;
    }
    state.lastUpdateTime = now;
    // The error in milliseconds, signed, from unsigned clocks as the engine computes it.
    const double error =
        state.msecTime > now ? static_cast<double>(state.msecTime - now) : -static_cast<double>(now - state.msecTime);
    *scale =
        state.averageMsec != 0.0 && state.averageServerTime != 0.0 ? state.averageMsec / state.averageServerTime : 0.0;
    const double maxError = Value(c.maxError);
    if (error > maxError)
        return *scale > Value(c.maxScale) ? kSpeedHack : kNoAbuse;
    if (error < -maxError) {
        if (error < -(maxError * 2.0))
            state.msecTime = now;
        return *scale < Value(c.minScale) ? kSlowMotion : kNoAbuse;
    }
    return kNoAbuse;
}

} // namespace

void RegisterEngineLimitCvars(ServerState &s) {
    const EngineCommandLimits &l = s.options.engineLimits;
    const EngineSpeedCheck &e = s.options.engineSpeedCheck;
    auto add = [&](const char *name, double value) {
        RegisterEngineCvar(s, name, Number(value).c_str());
        return FindEngineCvar(s, name);
    };
    auto &c = s.limitCvars;
    c.rateMaxAverage = add("sv_rehlds_movecmdrate_max_avg", l.maxAverageRate);
    c.rateMaxBurst = add("sv_rehlds_movecmdrate_max_burst", l.maxBurstRate);
    c.rateAveragePunish = add("sv_rehlds_movecmdrate_avg_punish", l.averagePunish);
    c.rateBurstPunish = add("sv_rehlds_movecmdrate_burst_punish", l.burstPunish);
    c.maxTicks = add("sv_rehlds_movecmd_max_ticks", l.maxTicks);
    c.maxNullStreak = add("sv_rehlds_movecmd_max_null_streak", l.maxNullStreak);
    c.clampInterp = add("sv_rehlds_movecmd_clamp_interp", l.clampInterp ? 1 : 0);
    c.samples = add("sv_rehlds_movecmdtime_samples", e.enabled ? e.samples : 0);
    c.maxError = add("sv_rehlds_movecmdtime_max_error", e.maxErrorMs);
    c.maxScale = add("sv_rehlds_movecmdtime_max_scale", e.maxScale);
    c.minScale = add("sv_rehlds_movecmdtime_min_scale", e.minScale);
    c.punish = add("sv_rehlds_movecmdtime_punish", e.punish);
    c.maxWarnings = add("sv_rehlds_movecmdtime_max_warnings", e.maxWarnings);
}

bool EngineLimitsDropCommand(ServerState &s, int slot, int msec, int lerpMsec) {
    ClientSlot &client = s.clients[slot];
    if (!client.inGame)
        return false;
    const auto &c = s.limitCvars;
    EngineCommandState &state = client.limits;
    if (Value(c.maxTicks) > 0.0) {
        if (state.ticksThisFrame > static_cast<unsigned>(Value(c.maxTicks))) {
            ++client.stats.tickDropped;
            return true;
        }
        ++state.ticksThisFrame;
    }
    if (Value(c.maxNullStreak) > 0.0) {
        if (msec == 0) {
            if (++state.nullStreak > static_cast<unsigned>(Value(c.maxNullStreak))) {
                ++client.stats.nullDropped;
                return true;
            }
        } else {
            state.nullStreak = 0;
        }
    }
    if (Value(c.clampInterp) > 0.0 && (lerpMsec < 0 || lerpMsec > kMaxInterpolationMsec)) {
        ++client.stats.interpDropped;
        return true;
    }
    if (!(Value(c.samples) > 0.0))
        return false;
    double scale = 0.0;
    const Abuse abuse = SpeedCheck(s, state, msec, &scale);
    if (abuse == kNoAbuse) {
        if (scale <= Value(c.maxScale) && scale >= Value(c.minScale)) {
            state.stableMsec += msec;
            if (state.stableMsec >= Value(c.samples) * 2.0) {
                for (unsigned &warnings : state.warnings)
                    if (warnings > 0)
                        --warnings;
                state.stableMsec = 0.0;
            }
        } else {
            state.stableMsec = 0.0;
        }
        client.stats.speedWarnings = static_cast<int>(state.warnings[0] + state.warnings[1]);
        return false;
    }
    state.msecTime -= static_cast<uint64_t>(msec);
    ++client.stats.speedDropped;
    if (Value(c.maxWarnings) >= 0.0) {
        ++state.warnings[abuse];
        client.stats.speedWarnings = static_cast<int>(state.warnings[0] + state.warnings[1]);
        if (state.warnings[abuse] > static_cast<unsigned>(Value(c.maxWarnings)))
            PunishClient(s, slot, abuse == kSpeedHack ? "speedhack" : "slowmo", scale, Value(c.punish), true);
    }
    return true;
}

bool EngineMoveCommandsIssued(ServerState &s, int slot, int commands) {
    ClientSlot &client = s.clients[slot];
    const auto &c = s.limitCvars;
    client.limits.commandsSinceCheck += commands;
    if (!client.inGame || !(Value(c.rateMaxBurst) > 0.0))
        return true;
    const double dt = std::max(s.realTime - s.rateLastCheck, 0.2);
    const double rate = client.limits.commandsSinceCheck / dt;
    if (rate > Value(c.rateMaxBurst)) {
        PunishClient(s, slot, "move commands flooding (burst)", rate, Value(c.rateBurstPunish), false);
        return false;
    }
    return true;
}

void EngineLimitsFrame(ServerState &s) {
    if (s.engineKind != EngineKind::ReHlds)
        return;
    const auto &c = s.limitCvars;
    const double dt = s.realTime - s.rateLastCheck;
    if (dt >= 0.5) {
        for (int slot = 1; slot <= kMaxClients; ++slot) {
            ClientSlot &client = s.clients[slot];
            client.limits.averageRate = static_cast<float>(2.0 * static_cast<double>(client.limits.averageRate) / 3.0 +
                                                           client.limits.commandsSinceCheck / dt / 3.0);
            client.limits.commandsSinceCheck = 0;
            // The engine guards the average with the burst cvar too.
            if (slot <= s.maxClients && client.inGame && Value(c.rateMaxBurst) > 0.0 &&
                static_cast<double>(client.limits.averageRate) > Value(c.rateMaxAverage))
                PunishClient(s, slot, "move commands flooding (Avg)", static_cast<double>(client.limits.averageRate),
                             Value(c.rateAveragePunish), false);
        }
        s.rateLastCheck = s.realTime;
    }
    for (ClientSlot &client : s.clients)
        client.limits.ticksThisFrame = 0;
}

} // namespace sim
