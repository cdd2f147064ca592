/*
 * Keeps both duel hooks in one context-held record, handed out by reference so that callers can
 * assign them.
 */
#include "core/partner_moves.h"

#include "app/context.h"

namespace kex {

namespace {
struct DuelSource {
    PartnerFactory make;
    RoomLeaver leave;
};
}  // namespace

PartnerFactory& duelPartnerSource() { return ctx().get<DuelSource>().make; }
RoomLeaver& gameRoomLeaver() { return ctx().get<DuelSource>().leave; }

}  // namespace kex
