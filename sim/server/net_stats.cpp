// What the engine answers to pfnGetPlayerStats for a client whose figures are not given: its
// lag-compensation estimate of the client's latency, and the loss the client itself reports.
//
// The engine (SV_SendClientMessages, SV_WriteClientdataToMessage): a client in the game gets a
// packet at the end of a frame once the frame's end reaches its next message time; the packet's
// frame record keeps the real time it was sent and a ping time of -1, and the next message time
// becomes the frame's end plus the client's send interval (1 / cl_updaterate, between
// 1 / sv_maxupdaterate and 1 / sv_minupdaterate).
//
// Every packet of the client (SV_ExecuteClientMessage) names the newest of those packets it had
// received; that record's ping time becomes the real time now less the time it was sent and
// less the send interval (0 for a record never sent, and 0 during the first 2 s of the
// connection), and the latency is computed from it at once (SV_CalcClientTime): the mean of the
// positive ping times of the last sv_unlagsamples acknowledged records, 0 when none is
// positive, and 0 when the positive ones among the last four lie more than 0.2 s apart. Only
// after the packet's commands have run (SV_ParseMove) is half the last command's msec taken
// off the record's ping time (down to 0), and the loss byte of the packet (its low seven bits)
// becomes the client's loss. pfnGetPlayerStats answers the latency in whole milliseconds,
// truncated, and that loss (PF_GetPlayerStats). A bot sends no packets: 0 and 0.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/server/internal.h"

namespace sim {

namespace {

constexpr double kConnectionSettling = 2.0; // seconds after connecting in which every ping time is 0
constexpr int kSpreadRecords = 4;           // the records whose spread SV_CalcClientTime looks at
constexpr float kLargestSpread = 0.2f;
constexpr int kMostUnlagSamples = 16;

float CvarValue(ServerState &s, const char *name, float fallback) {
    cvar_t *cvar = FindEngineCvar(s, name);
    return cvar != nullptr ? cvar->value : fallback;
}

EngineFrameRecord &RecordOf(EngineNetStats &stats, int64_t sequence) {
    return stats.frames[static_cast<size_t>(sequence & (kEngineFrameRecords - 1))];
}

// SV_CalcClientTime.
float CalcClientTime(ServerState &s, EngineNetStats &stats) {
    const int samples = std::clamp(static_cast<int>(CvarValue(s, "sv_unlagsamples", 1.0f)), 1, kMostUnlagSamples);
    float ping = 0.0f;
    int count = 0;
    for (int i = 0; i < samples; ++i) {
        const float pingTime = RecordOf(stats, stats.acknowledged - i).pingTime;
        if (pingTime > 0.0f) {
            ++count;
            ping += pingTime;
        }
    }
    if (count == 0)
        return 0.0f;
    ping /= static_cast<float>(count);
    float lowest = 9999.0f;
    float highest = -9999.0f;
    for (int i = 0; i < kSpreadRecords; ++i) {
        const float pingTime = RecordOf(stats, stats.acknowledged - i).pingTime;
        if (pingTime <= 0.0f)
            continue;
        lowest = std::min(lowest, pingTime);
        highest = std::max(highest, pingTime);
    }
    if (highest < lowest || std::fabs(highest - lowest) <= kLargestSpread)
        return ping;
    return 0.0f;
}

} // namespace

// SV_ExtractFromUserinfo's cl_updaterate, and SV_CheckUpdateRate.
void UpdateMessageInterval(ServerState &s, ClientSlot &client) {
    char text[kInfoBufferSize];
    InfoValueForKey(client.userInfo, "cl_updaterate", text, sizeof(text));
    double &interval = client.netStats.messageInterval;
    if (text[0] != '\0') {
        const int rate = std::atoi(text);
        interval = rate >= 10 ? 1.0 / rate : 0.1;
    }
    const double most = static_cast<double>(CvarValue(s, "sv_maxupdaterate", 30.0f));
    const double least = static_cast<double>(CvarValue(s, "sv_minupdaterate", 10.0f));
    if (interval == 0.0) {
        interval = 0.05;
        return;
    }
    if (most != 0.0 && interval < 1.0 / most)
        interval = 1.0 / most;
    if (least != 0.0 && interval > 1.0 / least)
        interval = 1.0 / least;
}

void StartEngineNetStats(ServerState &s, ClientSlot &client) {
    EngineNetStats &stats = client.netStats;
    stats.connectionStarted = s.realTime;
    stats.nextMessageTime = s.realTime + 0.05;
    stats.messageInterval = 5.0;
    for (EngineFrameRecord &record : stats.frames)
        record = EngineFrameRecord{};
}

void SendClientMessages(ServerState &s) {
    for (int slot = 1; slot <= s.maxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        EngineNetStats &stats = client.netStats;
        if (!stats.modelled || !client.inGame || client.kind != ClientKind::Networked)
            continue;
        if (s.frameTime + s.realTime < stats.nextMessageTime)
            continue;
        stats.nextMessageTime = s.frameTime + stats.messageInterval + s.realTime;
        ++stats.outgoingSequence;
        RecordOf(stats, stats.outgoingSequence) = EngineFrameRecord{s.realTime, -1.0f};
    }
}

int64_t NewestMessageSentBy(const ClientSlot &client, double realTime) {
    const EngineNetStats &stats = client.netStats;
    const int64_t oldest = std::max<int64_t>(stats.outgoingSequence - kEngineFrameRecords + 1, 1);
    for (int64_t sequence = stats.outgoingSequence; sequence >= oldest; --sequence)
        if (stats.frames[static_cast<size_t>(sequence & (kEngineFrameRecords - 1))].sentTime <= realTime)
            return sequence;
    return 0; // nothing received yet: the record of sequence 0 was never sent
}

void ReadClientMessage(ServerState &s, ClientSlot &client, int64_t acknowledged) {
    EngineNetStats &stats = client.netStats;
    if (!stats.modelled)
        return;
    stats.acknowledged = acknowledged;
    EngineFrameRecord &record = RecordOf(stats, acknowledged);
    record.pingTime = static_cast<float>(s.realTime - record.sentTime - stats.messageInterval);
    if (record.sentTime == 0.0)
        record.pingTime = 0.0f;
    if (s.realTime - stats.connectionStarted < kConnectionSettling && record.pingTime > 0.0f)
        record.pingTime = 0.0f;
    stats.latency = CalcClientTime(s, stats);
}

void EndMoveMessage(ClientSlot &client, int lastMsec) {
    EngineNetStats &stats = client.netStats;
    if (!stats.modelled)
        return;
    stats.packetLoss = static_cast<float>(stats.reportedLoss & 0x7F);
    EngineFrameRecord &record = RecordOf(stats, stats.acknowledged);
    record.pingTime -= static_cast<float>(lastMsec * 0.5 / 1000.0);
    if (record.pingTime < 0.0f)
        record.pingTime = 0.0f;
}

void AnswerPlayerStats(const ClientSlot &client, int *ping, int *loss) {
    if (!client.netStats.modelled) {
        *ping = client.ping;
        *loss = client.loss;
        return;
    }
    *ping = static_cast<int>(static_cast<double>(client.netStats.latency) * 1000.0);
    *loss = static_cast<int>(client.netStats.packetLoss);
}

} // namespace sim
