// The user-info path: the pfnClientUserInfoChanged pre-hook with random players, names,
// info buffers, settings, deaths, connection quality and game time, and an engine as
// unkind as the real one (deferred echoes of an undo, "" or null for a missing key, lookups
// that stay valid only until four more, a new edict array for every map). After every call
// the result code, the undo and the queued punishments are checked.
//
// Input: a byte stream of operations, each an operation byte and its argument bytes (see
// the switch below); a missing byte reads as 0. fuzz/make_seeds.py writes the seed scenarios.
#include "fake_host.h"

#include "config/settings.h"
#include "detect/checks.h"
#include "log/log.h"
#include "players/player_table.h"
#include "plugin/plugin.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kSlots = kMaxClients;
constexpr int kEdictCount = kSlots + 8; // the world, the clients and a few other entities
constexpr size_t kNameLimit = 31;       // the engine keeps 31 characters of a name
constexpr size_t kPoolEntry = 64;
constexpr int kLookupsKept = 4; // the engine's value lookups rotate through four buffers
constexpr float kHealths[] = {-1.0f, 0.0f, 1.0f, 100.0f};
constexpr int32_t kPings[] = {0, 1, 30, 499, 500, -1, INT32_MAX, INT32_MIN};
constexpr int32_t kLosses[] = {0, 1, -1, 100};

struct Client {
    std::map<std::string, std::string> info;
    bool echoPending;
    int32_t userId;
    int32_t ping;
    int32_t loss;
    int deadflag;
    float health;
};

Client clients[kSlots + 1];
char infoBuffers[kSlots + 1][512];       // the engine's user-info text, one per client
char stringPool[kSlots + 1][kPoolEntry]; // [0] the map name, [slot] the client's netname
edict_t *edicts = nullptr;
int clientCount = 0;
bool nullForMissingKey = false;

char *lookups[kLookupsKept];
int nextLookup = 0;
int undoCalls = 0;
int undoSlot = 0;

// The input, read a byte at a time.
struct Input {
    const uint8_t *data;
    size_t size;

    bool Empty() const { return size == 0; }
    uint8_t Byte() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    // A byte of length, then that many bytes.
    std::string Text(size_t limit) {
        const size_t length = Byte() % (limit + 1);
        std::string text;
        while (text.size() < length && size > 0)
            text += static_cast<char>(Byte());
        return text;
    }
    int32_t Integer() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= static_cast<uint32_t>(Byte()) << shift;
        return static_cast<int32_t>(value);
    }
};

DLL_FUNCTIONS preTable;
DLL_FUNCTIONS postTable;

void WriteInfoBuffer(int slot) {
    std::string text;
    for (const auto &entry : clients[slot].info)
        text += "\\" + entry.first + "\\" + entry.second;
    snprintf(infoBuffers[slot], sizeof(infoBuffers[slot]), "%s", text.c_str());
}

int SlotOfInfoBuffer(const char *buffer) {
    for (int slot = 1; slot <= kSlots; ++slot)
        if (buffer == infoBuffers[slot])
            return slot;
    fuzzhost::Fail("an info buffer the engine never handed out");
}

int SlotOfEdict(const edict_t *edict) {
    if (edicts == nullptr || edict < edicts || edict >= edicts + kEdictCount)
        fuzzhost::Fail("an entity outside the engine's edict array");
    return static_cast<int>(edict - edicts);
}

char *InfoKeyValue(char *infoBuffer, const char *key) {
    const Client &client = clients[SlotOfInfoBuffer(infoBuffer)];
    const auto found = client.info.find(key);
    if (found == client.info.end() && nullForMissingKey)
        return nullptr;
    const std::string value = found == client.info.end() ? std::string() : found->second;
    // Each answer in a block of its own size, released four lookups later.
    free(lookups[nextLookup]);
    lookups[nextLookup] = static_cast<char *>(malloc(value.size() + 1));
    memcpy(lookups[nextLookup], value.c_str(), value.size() + 1);
    char *answer = lookups[nextLookup];
    nextLookup = (nextLookup + 1) % kLookupsKept;
    return answer;
}

void SetClientKeyValue(int clientIndex, char *infoBuffer, const char *key, const char *value) {
    ++undoCalls;
    undoSlot = clientIndex;
    if (clientIndex < 1 || clientIndex > clientCount)
        return;
    if (SlotOfInfoBuffer(infoBuffer) != clientIndex)
        fuzzhost::Fail("a key set in another client's info buffer");
    Client &client = clients[clientIndex];
    if (client.info[key] == value)
        return;
    client.info[key] = value;
    WriteInfoBuffer(clientIndex);
    client.echoPending = true; // reported back on a later frame
}

int GetPlayerUserId(edict_t *player) {
    const int slot = SlotOfEdict(player);
    return slot >= 1 && slot <= clientCount ? clients[slot].userId : -1;
}

void GetPlayerStats(const edict_t *player, int *ping, int *loss) {
    const int slot = SlotOfEdict(player);
    *ping = slot >= 1 && slot <= clientCount ? clients[slot].ping : 0;
    *loss = slot >= 1 && slot <= clientCount ? clients[slot].loss : 0;
}

edict_t *PEntityOfEntIndex(int index) {
    if (edicts == nullptr || index < 0 || index >= kEdictCount)
        return nullptr;
    return &edicts[index];
}

bool SameBits(float a, float b) { return fuzzhost::BitsOf(a) == fuzzhost::BitsOf(b); }

bool SameVector(const Vector3 &a, const Vector3 &b) {
    return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

// Field by field: the record has padding, which a copy need not carry.
bool SameRecord(const PlayerRecord &a, const PlayerRecord &b) {
    return a.acceptedName == b.acceptedName && a.skipNextInfoChange == b.skipNextInfoChange &&
           SameBits(a.nameWaitUntil, b.nameWaitUntil) && SameBits(a.stepWaitUntil, b.stepWaitUntil) &&
           SameBits(a.stepDecayAt, b.stepDecayAt) && SameBits(a.moveHoldUntil, b.moveHoldUntil) &&
           SameBits(a.nameHoldUntil, b.nameHoldUntil) && a.stepWarnings == b.stepWarnings &&
           a.nameWarnings == b.nameWarnings && SameVector(a.lastOrigin, b.lastOrigin) &&
           SameVector(a.anchorOrigin, b.anchorOrigin) && SameBits(a.anchorUntil, b.anchorUntil) &&
           SameBits(a.displacementDecayAt, b.displacementDecayAt) && a.displacementWarnings == b.displacementWarnings &&
           SameBits(a.joinTime, b.joinTime) && a.entityIndex == b.entityIndex && a.vars == b.vars &&
           a.edict == b.edict && a.connected == b.connected && a.inGame == b.inGame;
}

// The name in the client's user info; "" when the key is missing.
std::string InfoName(int slot) {
    const auto found = clients[slot].info.find("name");
    return found == clients[slot].info.end() ? std::string() : found->second;
}

void SetNetname(int slot, const std::string &name) {
    snprintf(stringPool[slot], kPoolEntry, "%s", name.c_str());
    edicts[slot].v.netname = static_cast<string_t>(slot * kPoolEntry);
}

// The client's state as the entity shows it, on whatever edict array is current.
void SyncEntity(int slot) {
    edicts[slot].v.deadflag = clients[slot].deadflag;
    edicts[slot].v.health = clients[slot].health;
    SetNetname(slot, InfoName(slot));
}

// A new map: the engine drops the old edict array for a new one, spawns the world, activates.
void StartMap(int count) {
    edict_t *fresh = static_cast<edict_t *>(calloc(kEdictCount, sizeof(edict_t)));
    free(edicts);
    edicts = fresh;
    clientCount = count;
    engineGlobals->maxClients = count;
    for (int slot = 1; slot <= kSlots; ++slot)
        SyncEntity(slot);
    metaGlobals->mres = MRES_UNSET;
    preTable.pfnSpawn(&edicts[0]);
    preTable.pfnSpawn(&edicts[kSlots + 1]);
    postTable.pfnServerActivate(edicts, kEdictCount, count);
}

std::string NameFrom(Input &input) {
    std::string name = input.Text(kNameLimit + 8);
    for (char &c : name)
        if (c == '\\')
            c = '/'; // the engine refuses a value with a backslash
    return name.substr(0, kNameLimit);
}

float TimeStepFrom(Input &input) {
    const uint8_t step = input.Byte();
    switch (step % 5) {
    case 0:
        return 0.0f;
    case 1:
        return settings.ns_wait; // lands exactly on a wait deadline
    case 2:
        return 20.0f; // the punishment hold-off
    case 3:
        return static_cast<float>(step) / 256.0f;
    default:
        return static_cast<float>(step);
    }
}

// One call of the hook as the engine makes it, then the engine's copy of the name.
void ReportUserInfo(int slot) {
    PlayerRecord *record = RecordForEdict(&edicts[slot]);
    if (record == nullptr)
        fuzzhost::Fail("no record for a client's entity");
    const PlayerRecord before = *record;
    const std::string currentName = stringPool[slot];
    const auto requested = clients[slot].info.find("name");
    const bool sameName = requested != clients[slot].info.end() && requested->second == currentName;
    const bool shutOut = settings.ns_enable == 0 || !record->connected || edicts[slot].v.deadflag != 0 ||
                         !(edicts[slot].v.health > 0.0f);
    const int undosBefore = undoCalls;
    const size_t commandsBefore = fuzzhost::serverCommands.size();

    metaGlobals->mres = MRES_UNSET;
    preTable.pfnClientUserInfoChanged(&edicts[slot], infoBuffers[slot]);
    const META_RES result = metaGlobals->mres;

    if (result != MRES_IGNORED && result != MRES_SUPERCEDE)
        fuzzhost::Fail("the user-info hook left another result code than ignored or supercede");
    if (record->nameWarnings < 0)
        fuzzhost::Fail("negative name-change warning count");
    if (shutOut && (result != MRES_IGNORED || !SameRecord(before, *record)))
        fuzzhost::Fail("a shut-out call changed the record or the result");
    if (!before.skipNextInfoChange && sameName) {
        PlayerRecord expected = before;
        expected.acceptedName = record->acceptedName;
        if (result != MRES_IGNORED || !SameRecord(expected, *record))
            fuzzhost::Fail("an unchanged name changed the record");
    }
    if (result == MRES_SUPERCEDE) {
        if (undoCalls != undosBefore + 1 || undoSlot != slot)
            fuzzhost::Fail("a superseded change without its undo");
        if (InfoName(slot) != currentName)
            fuzzhost::Fail("an undo that did not restore the current name", InfoName(slot));
    } else if (undoCalls != undosBefore) {
        fuzzhost::Fail("an undo on a call that let the change through");
    }
    char expectedCommand[32];
    snprintf(expectedCommand, sizeof(expectedCommand), "kick #%u\n", static_cast<unsigned>(clients[slot].userId));
    for (size_t index = commandsBefore; index < fuzzhost::serverCommands.size(); ++index)
        if (fuzzhost::serverCommands[index] != expectedCommand)
            fuzzhost::Fail("a punishment command other than the template's", fuzzhost::serverCommands[index]);

    // The engine takes the name from the info buffer once the game has had its say.
    if (clients[slot].info.count("name") != 0)
        SetNetname(slot, InfoName(slot));
}

void ApplyRandomSetting(Input &input) {
    static const char *const kNames[] = {"ns_enable", "ns_type",   "ns_warn", "ns_wait",
                                         "ns_debug",  "pcw_debug", "debug"};
    const char *name = kNames[input.Byte() % (sizeof(kNames) / sizeof(kNames[0]))];
    const std::string value = input.Text(12);
    if (!ApplySetting(name, value.c_str()))
        fuzzhost::Fail("a setting name was refused", name);
}

void Setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzzhost::Start();
    engineFuncs.pfnInfoKeyValue = InfoKeyValue;
    engineFuncs.pfnSetClientKeyValue = SetClientKeyValue;
    engineFuncs.pfnGetPlayerUserId = GetPlayerUserId;
    engineFuncs.pfnGetPlayerStats = GetPlayerStats;
    engineFuncs.pfnPEntityOfEntIndex = PEntityOfEntIndex;
    engineGlobals->pStringBase = &stringPool[0][0];
    snprintf(stringPool[0], kPoolEntry, "%s", "de_fuzz");
    engineGlobals->mapname = 0;
    // Log lines are formatted and written, to a file that keeps nothing.
    snprintf(logTarget.logDirectory, sizeof(logTarget.logDirectory), "%s", fuzzhost::ScratchFolder().c_str());
    snprintf(logTarget.logFilePath, sizeof(logTarget.logFilePath), "%s", "/dev/null");
    FillPreHookTable(&preTable);
    FillPostHookTable(&postTable);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    Input input = {data, size};
    fuzzhost::ResetSettings();
    fuzzhost::serverCommands.clear();
    nullForMissingKey = false;
    for (int slot = 1; slot <= kSlots; ++slot) {
        Client &client = clients[slot];
        client.info.clear();
        client.info["name"] = "Player" + std::to_string(slot);
        client.info["model"] = "gign";
        client.echoPending = false;
        client.userId = slot;
        client.ping = 30;
        client.loss = 0;
        client.deadflag = 0;
        client.health = 100.0f;
        WriteInfoBuffer(slot);
    }
    engineGlobals->time = static_cast<float>(input.Byte()) * 100.0f;
    StartMap(1 + input.Byte() % kSlots);

    while (!input.Empty()) {
        const uint8_t operation = input.Byte();
        const int slot = 1 + input.Byte() % clientCount;
        Client &client = clients[slot];
        switch (operation % 13) {
        case 0:
            postTable.pfnClientConnect(&edicts[slot], stringPool[slot], "127.0.0.1", nullptr);
            break;
        case 1:
            postTable.pfnClientPutInServer(&edicts[slot]);
            break;
        case 2:
            preTable.pfnClientDisconnect(&edicts[slot]);
            break;
        case 3:
            client.info["name"] = NameFrom(input);
            WriteInfoBuffer(slot);
            ReportUserInfo(slot);
            break;
        case 4:
            if (client.echoPending) {
                client.echoPending = false;
                ReportUserInfo(slot);
            }
            break;
        case 5:
            client.info["model"] = NameFrom(input);
            WriteInfoBuffer(slot);
            ReportUserInfo(slot);
            break;
        case 6:
            engineGlobals->time += TimeStepFrom(input);
            break;
        case 7:
            client.deadflag = input.Byte() % 3;
            client.health = kHealths[input.Byte() % 4];
            SyncEntity(slot);
            break;
        case 8:
            client.ping = kPings[input.Byte() % 8];
            client.loss = kLosses[input.Byte() % 4];
            client.userId = input.Integer();
            break;
        case 9:
            ApplyRandomSetting(input);
            break;
        case 10:
            nullForMissingKey = (input.Byte() & 1) != 0;
            client.info.erase("name");
            WriteInfoBuffer(slot);
            ReportUserInfo(slot);
            break;
        case 11:
            // A later frame: the engine re-reads changed user info and reports it.
            for (int other = 1; other <= clientCount; ++other) {
                if (clients[other].echoPending) {
                    clients[other].echoPending = false;
                    ReportUserInfo(other);
                }
            }
            break;
        default:
            postTable.pfnServerDeactivate();
            StartMap(1 + input.Byte() % kSlots);
            break;
        }
    }
    postTable.pfnServerDeactivate();
    fuzzhost::ReleaseTexts();
    return 0;
}
