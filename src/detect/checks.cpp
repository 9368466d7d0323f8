/*
 * Judges footsteps, distance covered and name changes against the limits in settings, keeping
 * counts and deadlines in each player's PlayerRecord. The two movement checks share moveHoldUntil,
 * so a punishment by one also holds back the other's reports and punishments, though both go on
 * counting. Name changes have their own hold. CheckDisplacement only raises its count; that count
 * decays in CheckStepRate, on footsteps that get past the punishment branch.
 */
#include "detect/checks.h"

#include <cmath>
#include <cstring>

#include "config/settings.h"
#include "detect/verdicts.h"
#include "host/host_state.h"

namespace {

constexpr int kRunningStepInterval = 300;
constexpr int kWadingStepInterval = 600;
constexpr int kInTheAir = -1;

bool IsFootstep(const playermove_t *move) {
    if ((move->oldbuttons & IN_JUMP) != 0)
        return false;
    // The step timer must equal one of the two intervals exactly, so any other value is not taken
    // for a footstep.
    if (move->flTimeStepSound != kRunningStepInterval && move->flTimeStepSound != kWadingStepInterval)
        return false;
    // onground is an entity index: 0 is the world and counts as ground, only -1 is air.
    return move->onground != kInTheAir;
}

// Takes off at most one warning per call, however long ago the deadline passed, and starts a new
// period even when the count is already zero.
void DecayOne(int32_t *warnings, float *decayAt, float now, float period) {
    if (now > *decayAt) {
        --*warnings;
        if (*warnings < 0)
            *warnings = 0;
        *decayAt = now + period;
    }
}

} // namespace

void CheckStepRate(const playermove_t *move, PlayerRecord *record, float now) {
    if (!IsFootstep(move))
        return;
    // An early step. With pcw_update 0.2, a step at 10.0 makes one at 10.1 early, and that one
    // moves the limit on to 10.3.
    if (record->stepWaitUntil > now) {
        record->stepDecayAt = now + settings.pcw_reset;
        // The report tests the count before it is raised, the punishment after. With pcw_warn 3
        // the first early step is silent, the next three can report, and the fourth also makes the
        // count 4 and can punish.
        if (settings.pcw_debug != 0 && record->stepWarnings > 0 && record->stepWarnings <= settings.pcw_warn &&
            now > record->moveHoldUntil)
            ReportViolation(record, Step);
        ++record->stepWarnings;
        if (record->stepWarnings > settings.pcw_warn && now > record->moveHoldUntil) {
            record->moveHoldUntil = HoldOffUntil(now);
            PunishViolation(record, Step);
            return;
        }
    }
    DecayOne(&record->stepWarnings, &record->stepDecayAt, now, settings.pcw_reset);
    record->stepWaitUntil = now + settings.pcw_update;
    DecayOne(&record->displacementWarnings, &record->displacementDecayAt, now, settings.pcw_new_reset);
}

// Height is left out, so a fall adds nothing. Steps of 3 and 4 units give 5, and 10.9 becomes 10.
int32_t MeasureDistance(const Vector3 &from, const Vector3 &to) {
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    const float squares = dy * dy + dx * dx;
    const float root = static_cast<float>(std::sqrt(static_cast<double>(squares)));
    // A conversion outside the int32 range is undefined; positions that far apart (or
    // not numbers at all) come only from a broken entity.
    if (!(root >= 0.0f))
        return 0;
    // INT32_MAX has no exact float, so the test uses 2^31, the next float above it. Infinity from
    // overflowing squares ends here too.
    if (root >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(root);
}

bool CheckDisplacement(PlayerRecord *record, float now) {
    record->lastOrigin = record->vars->origin;
    // The anchor stays put until its time is up, even after a violation, so each further sound out
    // of range counts again. A sound that renews the anchor measures a distance of zero.
    if (now > record->anchorUntil) {
        record->anchorOrigin = record->lastOrigin;
        record->anchorUntil = now + settings.pcw_new_wait;
    }
    if (MeasureDistance(record->anchorOrigin, record->lastOrigin) <= settings.pcw_new_value)
        return false;
    record->displacementDecayAt = now + settings.pcw_new_reset;
    if (settings.pcw_new_debug != 0 && record->displacementWarnings > 0 &&
        record->displacementWarnings <= settings.pcw_new_warn && now > record->moveHoldUntil)
        ReportViolation(record, Displacement);
    ++record->displacementWarnings;
    if (record->displacementWarnings > settings.pcw_new_warn && now > record->moveHoldUntil) {
        record->moveHoldUntil = HoldOffUntil(now);
        PunishViolation(record, Displacement);
        return true;
    }
    return false;
}

namespace {

// False when the check stays out of this change: disabled, not connected, or not alive.
bool NameCheckApplies(const PlayerRecord *record) {
    if (settings.ns_enable == 0 || !record->connected || record->edict == nullptr)
        return false;
    const entvars_t &vars = record->edict->v;
    return vars.deadflag == 0 && vars.health > 0.0f;
}

bool ExamineNameChange(PlayerRecord *record, char *infoBuffer) {
    if (!NameCheckApplies(record))
        return false;
    // Set by the write-back below and used up by one change. A change that NameCheckApplies turns
    // away leaves it set.
    if (record->skipNextInfoChange) {
        record->skipNextInfoChange = false;
        return false;
    }
    // Only a null answer lets the call through. An empty text (the engine's answer for a
    // missing key) is compared like any other name: an early one is undone by writing the
    // current name back.
    const char *requested = engineFuncs.pfnInfoKeyValue(infoBuffer, "name");
    if (requested == nullptr)
        return false;
    record->acceptedName = NetnameOf(record->edict);
    const float now = engineGlobals->time;
    if (strcmp(requested, record->acceptedName) == 0)
        return false;

    if (record->nameWaitUntil > now) {
        ++record->nameWarnings;
        // Set before the key is written, so a user-info change caused by that write already finds
        // it.
        record->skipNextInfoChange = true;
        record->nameWaitUntil = now + settings.ns_wait;
        engineFuncs.pfnSetClientKeyValue(record->entityIndex, infoBuffer, "name", record->acceptedName);
        // Here the count is already raised: with ns_warn 5, warnings 3 to 5 can report and the
        // sixth can punish. A nonzero ns_type still undoes and counts early changes but never
        // punishes.
        if (settings.ns_debug != 0 && record->nameWarnings > 2 && record->nameWarnings <= settings.ns_warn &&
            now > record->nameHoldUntil)
            ReportViolation(record, NameChange);
        if (settings.ns_type == 0 && record->nameWarnings > settings.ns_warn && now > record->nameHoldUntil) {
            record->nameHoldUntil = HoldOffUntil(now);
            PunishViolation(record, NameChange);
        }
        return true;
    }

    // Name warnings fall by one per change made after the wait, not with time.
    --record->nameWarnings;
    if (record->nameWarnings < 0)
        record->nameWarnings = 0;
    record->nameWaitUntil = now + settings.ns_wait;
    record->acceptedName = requested;
    return false;
}

} // namespace

bool CheckNameChange(edict_t *entity, char *infoBuffer) {
    PlayerRecord *record = RecordForEdict(entity);
    return record != nullptr && ExamineNameChange(record, infoBuffer);
}
