// Clients: connecting (SV_ConnectClient, pfnClientConnect), entering the game
// (pfnClientPutInServer), the info buffer (SV_ExtractFromUserinfo, pfnClientUserInfoChanged),
// dropping (SV_DropClient, pfnClientDisconnect), and what tests set and read per client; the
// names of movement styles, client kinds and weapons.
#include <algorithm>
#include <cstdio>

#include "sim/server/internal.h"

namespace sim {

// Spawn points of the fake map, one per slot, 100 units apart along +x.
Vector3 SpawnPoint(int slot) { return Vector3{100.0f * static_cast<float>(slot), 0.0f, 36.0f}; }

// Slots count from 1, so 0 is refused like any negative number. Both limits have to hold:
// maxClients for the running server and kMaxClients for the fixed upper bound. A valid slot gives
// a pointer even when nobody is connected there, so callers that need a live client must also test
// connected.
ClientSlot *Slot(ServerState &s, int slot) {
    if (slot < 1 || slot > s.maxClients || slot > kMaxClients)
        return nullptr;
    return &s.clients[slot];
}

// SV_ExtractFromUserinfo: the engine tidies the requested name, reports the info buffer to
// the game library (through Metamod), and only then copies the name into its own record,
// which the edict's netname points at.
void ExtractFromUserInfo(ServerState &s, int slot) {
    // The slot is used as an index without a check, so callers validate it first, as SetUserInfo
    // does through Slot.
    ClientSlot &client = s.clients[slot];
    char requested[kInfoBufferSize];
    InfoValueForKey(client.userInfo, "name", requested, sizeof(requested));
    std::string name = requested;
    // Only spaces at the two ends go: "  Bob B " becomes "Bob B". A name made of spaces alone ends
    // up empty and takes the fallback below.
    while (!name.empty() && name.front() == ' ')
        name.erase(name.begin());
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        name = "unnamed";
    // The buffer is rewritten only when tidying changed something, and before the dispatch, so the
    // game library sees the tidied name.
    if (name != requested)
        InfoSetValueForKey(client.userInfo, sizeof(client.userInfo), "name", name.c_str());

    edict_t *entity = &s.edicts[slot];
    // The game gets the live buffer, not a copy, and may rewrite the name in it. That is why the
    // name is read again afterwards instead of reusing the local string. Until that read,
    // client.name still holds the previous name, so a handler can compare old and new.
    DispatchGameEvent(s, "ClientUserInfoChanged", &DLL_FUNCTIONS::pfnClientUserInfoChanged, entity, client.userInfo);

    // The engine's own record holds at most 31 characters of the name.
    InfoValueForKey(client.userInfo, "name", client.name, sizeof(client.name));
    UpdateMessageInterval(s, client);
}

// Connects a client into its slot: SV_ConnectClient.
bool ConnectClient(ServerState &s, int slot, const std::string &name, const ClientSetup &setup, bool carried) {
    // With carried set, the slot keeps its user id, address, weapon and info buffer, and
    // gameRejects is the only part of setup that is used. The entity and the movement state start
    // afresh either way, and the game is asked again whether it accepts the client.
    ClientSlot &client = s.clients[slot];
    if (!carried) {
        client = ClientSlot{};
        // The id is spent even if the game then refuses the client: if the next id is 5, a
        // rejected client uses 5 and the following one gets 6.
        client.userId = s.nextUserId++;
        client.ping = setup.ping;
        client.loss = setup.loss;
        // Without an address in the setup, the slot number becomes the last octet, so default
        // addresses differ from slot to slot.
        client.address = setup.address.empty() ? "192.0.2." + std::to_string(slot) + ":27005" : setup.address;
        client.kind = setup.kind;
        client.lerpMsec = setup.lerpMsec;
        client.gameBot = setup.gameBot;
        client.proxy = setup.proxy;
        float speed = 250.0f;
        // An unknown weapon name is not an error here: weapon and maxSpeed keep the defaults of a
        // new ClientSlot.
        if (WeaponMaxSpeed(setup.weapon, &speed)) {
            client.weapon = setup.weapon;
            client.maxSpeed = speed;
        }
        std::snprintf(client.userInfo, sizeof(client.userInfo), "\\name\\%s\\model\\urban\\rate\\25000", name.c_str());
        // Names may carry characters the info format forbids; the engine's setter drops them.
        InfoSetValueForKey(client.userInfo, sizeof(client.userInfo), "name", name.c_str());
        // A negative round trip means that ping and loss stay the fixed figures from the setup.
        // Zero already counts as modelled. Milliseconds become seconds, so 50 is stored as 0.05,
        // and only a modelled client gets cl_updaterate in its info buffer.
        if (setup.roundTripMs >= 0.0) {
            client.netStats.modelled = true;
            client.netStats.roundTrip = setup.roundTripMs / 1000.0;
            client.netStats.reportedLoss = setup.loss;
            InfoSetValueForKey(client.userInfo, sizeof(client.userInfo), "cl_updaterate",
                               std::to_string(setup.updateRate).c_str());
        }
    }
    StartEngineNetStats(s, client);
    // The reset comes before the writes to netname, flags and origin, so that it cannot undo them.
    ResetEdict(s, slot);
    edict_t *entity = &s.edicts[slot];
    // The offset refers to the slot's own name array. Later renames overwrite that array in place,
    // so the entity shows the new name without netname being set again.
    entity->v.netname = StringOffset(s, client.name);
    // pfnCreateFakeClient marks a bot's entity; the game's spawn keeps only FL_PROXY of the flags.
    if (client.kind == ClientKind::Fake)
        entity->v.flags = FL_FAKECLIENT;
    // The position is kept twice, in the slot and in the entity, and the two must be set together.
    // groundZ takes the same height, so the client starts out standing on the ground.
    client.origin = SpawnPoint(slot);
    client.velocity = Vector3{};
    // A fresh entity: the game's step foot and its pick of the sample start again.
    client.stepLeft = 0;
    client.stepCounter = 0;
    client.groundZ = client.origin.z;
    entity->v.origin = client.origin;

    // This runs before ClientConnect, so the game hears of the info buffer first, and client.name
    // is filled by the time it is passed as an argument below.
    ExtractFromUserInfo(s, slot);

    // This text is what the console shows if the game refuses without writing a reason of its own
    // into the buffer.
    char reject[128] = "Connection rejected by game";
    // The reason is set for this one dispatch and cleared right after it, so that it cannot affect
    // the next client to connect.
    s.rejectReason = setup.gameRejects;
    globalvars_t &g = s.globals;
    g.time = static_cast<float>(s.serverTime);
    int accepted = DispatchGameEvent(s, "ClientConnect", &DLL_FUNCTIONS::pfnClientConnect, entity,
                                     static_cast<const char *>(client.name),
                                     static_cast<const char *>(client.address.c_str()), static_cast<char *>(reject));
    s.rejectReason.clear();
    if (accepted == 0) {
        // The message has to come before the wipe, because it reads the name from the slot. A
        // refused carried client loses its slot in the same way as a new one.
        ConsoleWrite(s, std::string(client.name) + " was rejected: " + reject + "\n");
        client = ClientSlot{};
        ResetEdict(s, slot);
        return false;
    }
    // A new client counts as connected only from here. A Disconnect or SetUserInfo made from
    // inside the handlers above therefore finds no client and does nothing. Clearing inGame makes
    // a carried client enter the game again.
    client.connected = true;
    client.inGame = false;
    return true;
}

// Nothing is checked here: the slot must be valid and connected, which Server::Enter makes sure
// of.
void EnterClient(ServerState &s, int slot) {
    ClientSlot &client = s.clients[slot];
    s.globals.time = static_cast<float>(s.serverTime);
    // The engine marks a proxy's entity before it hands the client to the game.
    if (client.proxy)
        s.edicts[slot].v.flags |= FL_PROXY;
    DispatchGameEvent(s, "ClientPutInServer", &DLL_FUNCTIONS::pfnClientPutInServer, &s.edicts[slot]);
    // Set after the handler returns, so ClientInGame still answers false while the game is putting
    // the client in.
    client.inGame = true;
    client.stepCountdown = 0;
    client.onground = 0;
    client.lastButtons = 0;
    // Time spent between connecting and entering must not turn into movement commands, so the debt
    // is cleared and the starting points are taken now. Each field has its own clock: readAt
    // follows wallTime, timeBase serverTime and connectTime realTime. Mixing them up would give
    // wrong intervals.
    client.owedMicroseconds = 0.0;
    client.readAt = s.wallTime;
    client.timeBase = s.serverTime;
    // The clock brake counts from here (the moment the client becomes active).
    client.connectTime = s.realTime;
    client.commandTime = 0.0;
    client.ignoreCommandsUntil = 0.0;
}

// Dropping an empty or invalid slot does nothing, so a second call does not report another
// disconnect to the game.
void DropClient(ServerState &s, int slot) {
    ClientSlot *client = Slot(s, slot);
    if (client == nullptr || !client->connected)
        return;
    s.globals.time = static_cast<float>(s.serverTime);
    // The game is told while the slot is still filled, so its handler can still read the name,
    // user id and info buffer of the leaving client. The wipe has to follow.
    DispatchGameEvent(s, "ClientDisconnect", &DLL_FUNCTIONS::pfnClientDisconnect, &s.edicts[slot]);
    *client = ClientSlot{};
    s.edicts[slot].v.netname = 0;
    s.edicts[slot].v.flags = 0;
}

// ---- Clients ----

bool Server::Connect(int slot, const std::string &name, const ClientSetup &setup) {
    // False can mean two things: a failed precondition, which sets lastError, or a refusal by the
    // game, which leaves lastError alone and writes its reason to the console.
    ServerState &s = *state_;
    ClientSlot *client = Slot(s, slot);
    if (!s.serverActive || client == nullptr || client->connected) {
        s.lastError = "connect: no active map, slot out of range or slot taken";
        return false;
    }
    return ConnectClient(s, slot, name, setup, false);
}

void Server::Enter(int slot) {
    ServerState &s = *state_;
    ClientSlot *client = Slot(s, slot);
    // A client enters once per connection; repeated calls are ignored until it has been dropped or
    // carried over.
    if (client == nullptr || !client->connected || client->inGame || !s.serverActive)
        return;
    EnterClient(s, slot);
}

void Server::Disconnect(int slot) { DropClient(*state_, slot); }

// A rename takes the same path as any other info key, so the name is tidied and the game is
// notified.
void Server::Rename(int slot, const std::string &name) { SetUserInfo(slot, "name", name); }

void Server::SetUserInfo(int slot, const std::string &key, const std::string &value) {
    ServerState &s = *state_;
    ClientSlot *client = Slot(s, slot);
    if (client == nullptr || !client->connected)
        return;
    // The client's "setinfo": the engine changes the buffer and reports it at once.
    InfoSetValueForKey(client->userInfo, sizeof(client->userInfo), key.c_str(), value.c_str());
    // The buffer is changed before this point, so the handler sees the new value. The report goes
    // out even if the value is the same as before.
    s.globals.time = static_cast<float>(s.serverTime);
    ExtractFromUserInfo(s, slot);
}

void Server::SetNetStats(int slot, int ping, int loss) {
    if (ClientSlot *client = Slot(*state_, slot)) {
        client->ping = ping;
        client->loss = loss;
        // Ends the modelling that ConnectClient turns on for a setup with a round trip. Connecting
        // a new client into the slot replaces all three values.
        client->netStats.modelled = false;
    }
}

// Both results are zeroed first, so an empty or invalid slot reads as 0 and 0 instead of leaving
// the caller's old values. The pointers must not be null.
void Server::PlayerStats(int slot, int *ping, int *loss) const {
    *ping = 0;
    *loss = 0;
    if (slot >= 1 && slot <= kMaxClients && state_->clients[slot].connected)
        AnswerPlayerStats(state_->clients[slot], ping, loss);
}

// Only the entity fields change. No event is dispatched to the game, and the client stays
// connected and in the game; Revive sets the same two fields back.
void Server::Kill(int slot) {
    ServerState &s = *state_;
    if (Slot(s, slot) != nullptr) {
        s.edicts[slot].v.deadflag = DEAD_DEAD;
        s.edicts[slot].v.health = 0.0f;
    }
}

void Server::RestartRound(double delaySeconds) {
    // The delay counts from the current server time, and a negative one means at once: at 120
    // seconds, 5 gives 125 and -3 gives 120. A later call replaces the earlier time.
    state_->restartRoundAt = state_->serverTime + std::max(delaySeconds, 0.0);
}

void Server::Revive(int slot) {
    ServerState &s = *state_;
    if (Slot(s, slot) != nullptr) {
        s.edicts[slot].v.deadflag = DEAD_NO;
        s.edicts[slot].v.health = 100.0f;
    }
}

void Server::Teleport(int slot, float x, float y, float z) {
    ServerState &s = *state_;
    if (ClientSlot *client = Slot(s, slot)) {
        client->origin = Vector3{x, y, z};
        // The ground height moves with the client, so the target is treated as floor level.
        // Velocity is left as it was.
        client->groundZ = z;
        s.edicts[slot].v.origin = client->origin;
    }
}

void Server::Move(int slot, MoveStyle style, double speedFactor, int msec) {
    if (ClientSlot *client = Slot(*state_, slot)) {
        client->style = style;
        // A negative factor becomes 0, and so does NaN, since it fails the comparison.
        client->speedFactor = speedFactor > 0.0 ? speedFactor : 0.0;
        // A command's duration travels as one byte, hence the range: 0 becomes 1 and 300 becomes
        // 255. kOneCommandPerFrame is a marker and not a duration, so it is let through before the
        // clamp could change it.
        client->msec = msec == kOneCommandPerFrame ? kOneCommandPerFrame : std::clamp(msec, 1, 255);
    }
}

// This also replaces the factor and duration of an earlier Move, so moving on again means passing
// them anew.
void Server::Stop(int slot) { Move(slot, MoveStyle::Stand, 1.0, 10); }

void Server::SetConnection(int slot, const ConnectionProfile &profile) {
    if (ClientSlot *client = Slot(*state_, slot))
        if (client->kind == ClientKind::Networked)
            StartNetClient(*state_, *client, profile);
}

void Server::SetSpeedHack(int slot, const SpeedHack &hack) {
    ClientSlot *client = Slot(*state_, slot);
    if (client == nullptr || !client->net)
        return;
    client->net->hack = hack;
    // The start is taken on the wall clock, and setting a hack again restarts it. A client without
    // a net part is left alone above.
    client->net->hackSince = state_->wallTime;
}

bool Server::Arm(int slot, const std::string &weapon) {
    ClientSlot *client = Slot(*state_, slot);
    float speed = 0.0f;
    // An unknown weapon leaves the current weapon and speed untouched, so the two always match.
    // The name is stored as the caller spelled it: "AWP" is found as awp and gives 210.
    if (client == nullptr || !WeaponMaxSpeed(weapon, &speed))
        return false;
    client->weapon = weapon;
    client->maxSpeed = speed;
    return true;
}

ClientKind Server::Kind(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    // An invalid slot also reads as Networked, so this answer does not prove that a client exists.
    return client != nullptr ? client->kind : ClientKind::Networked;
}

ClientCommandStats Server::CommandStats(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    // The counters live in the slot and are wiped when the client drops, so read them before
    // Disconnect.
    return client != nullptr ? client->stats : ClientCommandStats{};
}

std::vector<EnginePunishment> Server::EnginePunishments(int slot) const {
    // The list is kept outside ClientSlot and outlives a drop, so punishments can still be read
    // after the client has gone. The index is checked against the fixed bound alone.
    if (slot < 1 || slot > kMaxClients)
        return {};
    return state_->enginePunishments[slot];
}

EngineKind Server::Engine() const { return state_->engineKind; }

void Server::SetLerpMsec(int slot, int lerpMsec) {
    if (ClientSlot *client = Slot(*state_, slot))
        client->lerpMsec = lerpMsec;
}

Vector3 Server::Velocity(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr ? client->velocity : Vector3{};
}

void Server::Face(int slot, float yawDegrees) {
    if (ClientSlot *client = Slot(*state_, slot))
        client->yaw = yawDegrees;
}

edict_t *Server::ClientEdict(int slot) const {
    ServerState &s = *state_;
    // Having an entity does not mean that a client is connected: an empty slot within range
    // returns its edict too. Null covers a bad slot and a server without an edict array.
    return Slot(s, slot) != nullptr && s.edicts != nullptr ? &s.edicts[slot] : nullptr;
}

int Server::UserId(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr && client->connected ? client->userId : 0;
}

bool Server::ClientConnected(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr && client->connected;
}

bool Server::ClientInGame(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    // No test of connected is needed: Enter refuses unconnected slots, and both a drop and a new
    // connection clear inGame.
    return client != nullptr && client->inGame;
}

namespace {
struct StyleName {
    MoveStyle style;
    const char *name;
};
// The table serves both directions. A style without a row here cannot be parsed and is printed as
// "?".
const StyleName kStyleNames[] = {
    {MoveStyle::Stand, "stand"}, {MoveStyle::Run, "run"},           {MoveStyle::Walk, "walk"},
    {MoveStyle::Duck, "duck"},   {MoveStyle::Ladder, "ladder"},     {MoveStyle::Wade, "wade"},
    {MoveStyle::Jump, "jump"},   {MoveStyle::HoldJump, "holdjump"}, {MoveStyle::Air, "air"},
};
} // namespace

bool ParseMoveStyle(const std::string &text, MoveStyle *style) {
    for (const StyleName &entry : kStyleNames) {
        if (EqualNoCase(text, entry.name)) {
            *style = entry.style;
            return true;
        }
    }
    // The output is left untouched on failure, so a caller may preset a default.
    return false;
}

const char *MoveStyleName(MoveStyle style) {
    for (const StyleName &entry : kStyleNames)
        if (entry.style == style)
            return entry.name;
    return "?";
}

bool ParseClientKind(const std::string &text, ClientKind *kind) {
    if (EqualNoCase(text, "net")) {
        *kind = ClientKind::Networked;
        return true;
    }
    if (EqualNoCase(text, "fake")) {
        *kind = ClientKind::Fake;
        return true;
    }
    return false;
}

// Gives the words that ParseClientKind accepts, so a kind survives being printed and read back.
const char *ClientKindName(ClientKind kind) { return kind == ClientKind::Fake ? "fake" : "net"; }

namespace {
// Counter-Strike's top speed per weapon (the weapons' MAX_SPEED values in the game library).
struct WeaponSpeed {
    const char *name;
    // In units per second.
    float speed;
};
const WeaponSpeed kWeaponSpeeds[] = {
    {"knife", 250},     {"usp", 250},       {"glock18", 250},   {"p228", 250},         {"deagle", 250}, {"elite", 250},
    {"fiveseven", 250}, {"hegrenade", 250}, {"flashbang", 250}, {"smokegrenade", 250}, {"c4", 250},     {"mac10", 250},
    {"tmp", 250},       {"mp5navy", 250},   {"ump45", 250},     {"p90", 245},          {"m3", 230},     {"xm1014", 240},
    {"galil", 240},     {"famas", 240},     {"ak47", 221},      {"m4a1", 230},         {"sg552", 235},  {"aug", 240},
    {"scout", 260},     {"awp", 210},       {"g3sg1", 210},     {"sg550", 210},        {"m249", 220},
};
} // namespace

// Case is ignored, and speed is written only on a match. A name missing from the table makes Arm
// fail, while ConnectClient falls back to the slot's defaults.
bool WeaponMaxSpeed(const std::string &weapon, float *speed) {
    for (const WeaponSpeed &entry : kWeaponSpeeds) {
        if (EqualNoCase(weapon, entry.name)) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

} // namespace sim
