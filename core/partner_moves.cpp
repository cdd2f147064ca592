#include "core/partner_moves.h"

#include "app/context.h"

namespace kex {

namespace {
struct DuelSource {
    PartnerFactory make;
};
}  // namespace

PartnerFactory& duelPartnerSource() { return ctx().get<DuelSource>().make; }

}  // namespace kex
