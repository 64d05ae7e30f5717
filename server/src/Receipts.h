#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkTypes.h>

#include <vector>

namespace ZelkStandIn {

// A message just stored that asks for receipts: each receiver gets an unread
// row, and the sender's devices learn how many receivers it reached.
void RegisterReceipts(const StandInStatePtr& state, const Zelk::SessionMessage& stored,
                      const std::vector<int>& receivers);

} // namespace ZelkStandIn
