// The client and connection model: a networked client's own frames and command packets, the
// network between it and the server, and the engine's SV_ParseMove for every packet that
// arrives (the dropped commands it replays and the packet's time base).
//
// The client: each of its frames makes one command whose msec is the frame's time in whole
// milliseconds, the remainder carried into the next frame; a frame is clamped at 0.25 s
// (a client that froze longer loses the rest). Its outgoing sequence counts every command,
// also those that wait for the next packet (choked), so that the engine can tell how many
// commands a lost packet held. It sends a packet when cl_cmdrate allows: all commands made
// since the last one, with cl_cmdbackup commands before them. A cheating client may make empty
// commands (msec 0) and carry their time into a later one (zeroMsecFrames).
//
// The engine (SV_ParseMove, SV_EstablishTimeBase): net_drop = the commands missing between
// the last packet and this one; below 24 they are run again, the newest of them from the
// packet's backups, any older ones as the last command received, repeated; the commands of
// a packet end at the server's time at the end of this frame.
#include <algorithm>
#include <cmath>

#include "sim/server/internal.h"

namespace sim {

namespace {

constexpr double kLongestClientFrame = 0.25; // seconds a client frame counts at most
constexpr int kMostReplayedCommands = 24;    // the engine replays fewer dropped commands than this
constexpr int kMostBackups = 8;              // cl_cmdbackup's limit
constexpr size_t kHistory = 16;

double Uniform(NetClient &n) {
    // splitmix64: a fixed sequence per seed.
    uint64_t z = (n.random += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
}

double Exponential(NetClient &n, double mean) { return -std::log(Uniform(n)) * mean; }

double Between(NetClient &n, const double range[2]) { return range[0] + (range[1] - range[0]) * Uniform(n); }

double NextEvent(NetClient &n, double now, double every) { return every > 0.0 ? now + Exponential(n, every) : 1e300; }

// The connection's stalls and the client's collapses and hitches, drawn as they come.
void UpdateEvents(NetClient &n, double now) {
    const ConnectionProfile &p = n.profile;
    while (now >= n.nextStallAt) {
        n.stallFrom = n.nextStallAt;
        n.stallUntil = n.stallFrom + Between(n, p.stallSeconds);
        n.nextStallAt = NextEvent(n, n.stallUntil, p.stallEvery);
    }
    while (now >= n.nextCollapseAt) {
        n.collapseUntil = n.nextCollapseAt + Between(n, p.collapseSeconds);
        n.nextCollapseAt = NextEvent(n, n.collapseUntil, p.collapseEvery);
    }
}

// Gilbert's two-state loss: runs of lost packets of lossBurst on average, loss of them in all.
bool PacketLost(NetClient &n) {
    const ConnectionProfile &p = n.profile;
    if (!(p.loss > 0.0))
        return false;
    const double burst = std::max(p.lossBurst, 1.0);
    const double toBad = std::min(p.loss / (burst * (1.0 - std::min(p.loss, 0.99))), 1.0);
    const double toGood = 1.0 / burst;
    n.lossBad = n.lossBad ? Uniform(n) >= toGood : Uniform(n) < toBad;
    return n.lossBad;
}

void SendPacket(ServerState &s, ClientSlot &client, double sentAt) {
    NetClient &n = *client.net;
    const ConnectionProfile &p = n.profile;
    const int backups = std::clamp(p.cmdBackup, 0, kMostBackups);
    NetPacket packet;
    // A packet holds fewer than 63 commands in all: the oldest choked ones are left out.
    const size_t room = static_cast<size_t>(kMaxCommandsPerPacket - backups);
    if (n.choked.size() > room)
        n.choked.erase(n.choked.begin(), n.choked.end() - static_cast<std::ptrdiff_t>(room));
    packet.fresh = n.choked;
    packet.sequence = n.choked.back().sequence;
    // The client names the newest of the server's packets that reached it before it sent this
    // one, over the rest of the round trip; the server's records of it are looked up on arrival.
    packet.answersUpTo = sentAt - std::max(client.netStats.roundTrip - p.latency, 0.0);
    for (auto it = n.history.rbegin(); it != n.history.rend() && static_cast<int>(packet.backups.size()) < backups;
         ++it)
        packet.backups.push_back(*it);
    for (const NetCommand &command : n.choked)
        n.history.push_back(command);
    while (n.history.size() > kHistory)
        n.history.pop_front();
    n.choked.clear();
    if (PacketLost(n)) {
        ++client.stats.packetsLost;
        return;
    }
    double delay = 0.0;
    if (p.jitter > 0.0)
        delay = p.reorder ? 2.0 * p.jitter * Uniform(n) : std::min(Exponential(n, p.jitter), 10.0 * p.jitter);
    double arrive = sentAt + p.latency + delay;
    const bool stalled = sentAt >= n.stallFrom && sentAt < n.stallUntil;
    if (p.uplinkBytesPerSecond > 0.0) {
        // The uplink sends one packet after another: what a stall held leaves at the link's rate.
        const double leaves = std::max(std::max(sentAt, stalled ? n.stallUntil : sentAt), n.linkFreeAt);
        n.linkFreeAt = leaves + std::max(p.packetBytes, 1.0) / p.uplinkBytesPerSecond;
        arrive = n.linkFreeAt + p.latency + delay;
    } else if (stalled) {
        // A stalled connection holds the packets and lets them all through when it recovers.
        arrive = std::max(arrive, n.stallUntil + p.latency);
    }
    packet.arriveAt = arrive;
    if (p.reorder) {
        // On the wire by arrival; the engine drops one that comes after a newer one.
        auto at = std::upper_bound(n.wire.begin(), n.wire.end(), arrive,
                                   [](double time, const NetPacket &queued) { return time < queued.arriveAt; });
        n.wire.insert(at, std::move(packet));
        return;
    }
    // The packets keep their order on the way (a late one would be discarded as lost).
    packet.arriveAt = std::max(arrive, n.lastArrival);
    n.lastArrival = packet.arriveAt;
    n.wire.push_back(std::move(packet));
    (void)s;
}

// One frame of the client, ending at n.nextFrameAt.
void ClientFrame(ServerState &s, ClientSlot &client) {
    NetClient &n = *client.net;
    const ConnectionProfile &p = n.profile;
    const double start = n.nextFrameAt;
    UpdateEvents(n, start);
    if (start < n.loadingUntil) {
        n.nextFrameAt = n.loadingUntil;
        return;
    }
    double frame = 1.0 / (start < n.collapseUntil ? p.collapseFps : std::clamp(p.fps, 1.0, 10000.0));
    if (p.fpsWobble > 0.0)
        frame *= 1.0 + p.fpsWobble * (2.0 * Uniform(n) - 1.0);
    if (start >= n.nextHitchAt) {
        frame += Between(n, p.hitchSeconds);
        n.nextHitchAt = NextEvent(n, start + frame, p.hitchEvery);
    }
    // The client's clock: the hack's factor, the move's speed factor and the drift; a hack
    // that rewrites msec scales the commands instead of the clock.
    const double hackFactor = SpeedHackFactor(n.hack, start - n.hackSince);
    const double rate = (n.hack.msecOnly ? 1.0 : hackFactor) * std::max(client.speedFactor, 0.01) * (1.0 + p.drift);
    n.nextFrameAt = start + frame / rate;
    n.clientClock += frame;
    n.carryMicroseconds += std::min(frame, kLongestClientFrame) * 1e6 * (n.hack.msecOnly ? hackFactor : 1.0);
    int msec = std::min(static_cast<int>(std::floor((n.carryMicroseconds + 1e-6) / 1000.0)), 255);
    const uint64_t run = static_cast<uint64_t>(std::max(p.zeroMsecFrames, 0)) + 1;
    if (n.frames++ % run != run - 1)
        msec = 0; // an empty command: the time stays held for a later one
    n.carryMicroseconds -= msec * 1000.0;
    n.choked.push_back(NetCommand{++n.sequence, msec, client.lerpMsec});
    if (n.clientClock >= n.nextSendAt) {
        n.nextSendAt = n.clientClock + 1.0 / std::max(p.cmdRate, 1.0);
        SendPacket(s, client, n.nextFrameAt);
    }
}

// SV_ParseMove for one packet that arrived.
void ParseMove(ServerState &s, int slot, NetClient &n, const NetPacket &packet) {
    ClientSlot &client = s.clients[slot];
    if (packet.sequence <= n.lastSequenceSeen)
        return; // the connection discards a packet older than the last one
    const int fresh = static_cast<int>(packet.fresh.size());
    const int64_t missing = n.lastSequenceSeen < 0 ? 0 : packet.sequence - n.lastSequenceSeen - fresh;
    n.lastSequenceSeen = packet.sequence;
    // The packet's acknowledgement is read before its commands (SV_ExecuteClientMessage).
    ReadClientMessage(s, client, NewestMessageSentBy(client, packet.answersUpTo));
    const int drop = static_cast<int>(std::clamp<int64_t>(missing, 0, 1000));
    const bool rehlds = s.engineKind == EngineKind::ReHlds;
    // ReHLDS counts the packet's commands, the dropped ones it reports included, for its rate limiter.
    if (rehlds && !EngineMoveCommandsIssued(s, slot, fresh + drop))
        return;
    const int backups = static_cast<int>(packet.backups.size());
    struct Queued {
        NetCommand command;
        CommandSource source;
    };
    std::vector<Queued> run;
    if (drop < kMostReplayedCommands)
        for (int d = drop; d > 0; --d) {
            if (d > backups)
                run.push_back({n.lastCommand, CommandSource::LastCopy});
            else
                run.push_back({packet.backups[static_cast<size_t>(d - 1)], CommandSource::Packet});
        }
    const int replayed = static_cast<int>(run.size());
    for (const NetCommand &command : packet.fresh)
        run.push_back({command, CommandSource::Packet});
    int total = 0;
    for (const Queued &queued : run)
        total += queued.command.msec;
    client.stats.replayed += replayed;
    client.timeBase = s.serverTime + s.frameTime - total / 1000.0;
    for (const Queued &queued : run) {
        if (!client.inGame)
            return;
        RunCommand(s, slot, queued.command.msec, ButtonsFor(client), queued.source, queued.command.lerpMsec);
    }
    // The last command, for the next lost one without a backup: the stock engine keeps the
    // packet's newest command, ReHLDS with its fixes its oldest new one.
    n.lastCommand = rehlds ? packet.fresh.front() : packet.fresh.back();
    EndMoveMessage(client, n.lastCommand.msec);
}

} // namespace

double SpeedHackFactor(const SpeedHack &hack, double seconds) {
    if (seconds < 0.0)
        return 1.0;
    switch (hack.kind) {
    case SpeedHack::Kind::Constant:
        return hack.factor;
    case SpeedHack::Kind::Bursts: {
        const double period = std::max(hack.period, 0.01);
        if (hack.groupBursts > 1) {
            seconds = std::fmod(seconds, std::max(hack.groupPeriod, period * hack.groupBursts));
            if (seconds >= period * hack.groupBursts)
                return 1.0;
        }
        return std::fmod(seconds, period) < hack.onSeconds ? hack.factor : 1.0;
    }
    case SpeedHack::Kind::SlowThenFast:
        return std::fmod(seconds, std::max(hack.slowSeconds + hack.fastSeconds, 0.01)) < hack.slowSeconds
                   ? hack.slowFactor
                   : hack.factor;
    default:
        return 1.0;
    }
}

void StartNetClient(ServerState &s, ClientSlot &client, const ConnectionProfile &profile) {
    auto n = std::make_shared<NetClient>();
    n->profile = profile;
    n->random = profile.seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    n->nextFrameAt = s.wallTime;
    n->hackSince = s.wallTime;
    n->lastArrival = s.wallTime;
    n->linkFreeAt = s.wallTime;
    n->nextStallAt = NextEvent(*n, s.wallTime, profile.stallEvery);
    n->nextCollapseAt = NextEvent(*n, s.wallTime, profile.collapseEvery);
    n->nextHitchAt = NextEvent(*n, s.wallTime, profile.hitchEvery);
    n->stallFrom = n->stallUntil = -1.0;
    client.net = n;
}

void NetClientMapLoad(ServerState &s, ClientSlot &client) {
    NetClient &n = *client.net;
    n.loadingUntil = s.wallTime + Between(n, n.profile.loadSeconds);
    n.nextFrameAt = std::max(n.nextFrameAt, s.wallTime);
    n.wire.clear();
    n.choked.clear();
    n.history.clear();
    n.carryMicroseconds = 0.0;
    n.lastSequenceSeen = -1; // a new connection
    n.lastArrival = s.wallTime;
    n.linkFreeAt = s.wallTime;
}

void RunNetClient(ServerState &s, int slot) {
    ClientSlot &client = s.clients[slot];
    // Held here: the engine may drop the client (and so its model) while it runs the packets.
    const std::shared_ptr<NetClient> held = client.net;
    NetClient &n = *held;
    while (n.nextFrameAt <= s.wallTime)
        ClientFrame(s, client);
    while (!n.wire.empty() && n.wire.front().arriveAt <= s.wallTime && client.inGame) {
        const NetPacket packet = std::move(n.wire.front());
        n.wire.pop_front();
        ParseMove(s, slot, n, packet);
    }
}

} // namespace sim

namespace sim {

namespace {

ConnectionProfile Profile(double fps, double wobble, double cmdRate, int backup, double latencyMs, double jitterMs,
                          double lossPercent, double burst) {
    ConnectionProfile p;
    p.fps = fps;
    p.fpsWobble = wobble;
    p.cmdRate = cmdRate;
    p.cmdBackup = backup;
    p.latency = latencyMs / 1000.0;
    p.jitter = jitterMs / 1000.0;
    p.loss = lossPercent / 100.0;
    p.lossBurst = burst;
    return p;
}

std::vector<NamedConnection> BuildConnections() {
    std::vector<NamedConnection> all;
    all.push_back({"lan", "100 fps, cmdrate 100, 5 ms, no loss", Profile(100, 0.02, 100, 2, 5, 1, 0, 1)});
    ConnectionProfile home = Profile(100, 0.05, 30, 2, 30, 5, 0.5, 2);
    home.drift = 0.001;
    all.push_back({"home", "100 fps, cmdrate 30, 30 ms +5 ms jitter, 0.5 % loss, clock +0.1 %", home});
    all.push_back({"highfps", "1000 fps (1 msec commands), cmdrate 100, 20 ms, 0.5 % loss",
                   Profile(1000, 0.1, 100, 2, 20, 3, 0.5, 2)});
    ConnectionProfile odd = Profile(333, 0.05, 60, 2, 40, 8, 1, 2);
    odd.drift = 0.005;
    all.push_back({"oddfps", "333 fps (3 msec + carry), cmdrate 60, 40 ms, 1 % loss, clock +0.5 %", odd});
    ConnectionProfile low = Profile(30, 0.3, 30, 2, 80, 20, 2, 2);
    low.hitchEvery = 60;
    all.push_back({"lowfps", "30 fps +-30 %, cmdrate 30, 80 ms +20 ms, 2 % loss, a hitch a minute", low});
    ConnectionProfile wifi = Profile(100, 0.1, 60, 2, 100, 40, 5, 4);
    wifi.stallEvery = 60;
    all.push_back(
        {"wifi", "100 fps, cmdrate 60, 100 ms +40 ms, 5 % loss in runs of 4, a 0.5-1.5 s stall a minute", wifi});
    ConnectionProfile background = Profile(144, 0.1, 60, 2, 50, 10, 1, 2);
    background.collapseEvery = 120;
    background.collapseSeconds[0] = 5;
    background.collapseSeconds[1] = 30;
    background.collapseFps = 5;
    background.hitchEvery = 90;
    all.push_back({"background", "144 fps, every 2 min 5-30 s at 5 fps (game in the background), hitches", background});
    ConnectionProfile worst = Profile(60, 0.3, 20, 1, 250, 100, 15, 8);
    worst.stallEvery = 30;
    worst.stallSeconds[0] = 0.5;
    worst.stallSeconds[1] = 3.0;
    worst.collapseEvery = 300;
    worst.hitchEvery = 60;
    worst.hitchSeconds[0] = 0.2;
    worst.hitchSeconds[1] = 1.0;
    worst.drift = 0.01;
    all.push_back({"worst",
                   "60 fps +-30 %, cmdrate 20, 1 backup, 250 ms +100 ms, 15 % loss in runs of 8, 0.5-3 s stalls "
                   "every 30 s, collapses, hitches, clock +1 %",
                   worst});
    return all;
}

} // namespace

const std::vector<NamedConnection> &NamedConnections() {
    static const std::vector<NamedConnection> all = BuildConnections();
    return all;
}

const NamedConnection *FindNamedConnection(const std::string &name) {
    for (const NamedConnection &connection : NamedConnections())
        if (connection.name == name)
            return &connection;
    return nullptr;
}

} // namespace sim
