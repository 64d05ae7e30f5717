#pragma once

#include "Database.h"

#include <vector>

namespace ZelkStandIn {

// The numbered steps of the stand-in's database, oldest first. A change of
// layout is a new step at the end (never an edit of a step a data folder may
// already have taken): Schema.cpp says how.
const std::vector<SchemaStep>& StandInSchema();

} // namespace ZelkStandIn
