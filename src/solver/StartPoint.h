#pragma once

#include "model/DataStructures.h"
#include "platform/Random.h"
#include "solver/Stepper.h"

// Where a search from one point starts: the given start point (a resumed one) as far as it
// goes, each coordinate it lacks at random within its bounds, drawn from the search's generator
// in parameter order; an empty start point gives a random point of the box. The log says when
// coordinates were missing, and names those of the start point that lie outside the box (a
// resumed point may come from a search over another box).
TDataVector StartingPoint(const TParametersRange& ranges, const TDataVector& startPoint,
                          TRandomGenerator& random, TStepContext& context);
