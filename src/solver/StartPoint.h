#pragma once

#include "model/DataStructures.h"
#include "platform/Random.h"
#include "solver/Stepper.h"

// Where a search that takes a point begins: the resumed point, or a random point of the box.

// A point of the box, each coordinate drawn uniformly within its bounds, in parameter order.
TDataVector RandomPointInBox(const TParametersRange& ranges, TRandomGenerator& random);

// The resumed point when it holds a coordinate for every parameter; the coordinates it lacks
// are drawn at random within their bounds (and the log says so); no resumed point gives a random
// point of the box. A resumed coordinate outside its bounds is named in the log: the point may
// come from a search over another box.
TDataVector StartingPoint(const TParametersRange& ranges, const TDataVector& resumed,
                          TRandomGenerator& random, TStepContext& context);

// The point with each coordinate moved to its nearest bound when it lies outside.
TDataVector ClampedToBox(const TParametersRange& ranges, TDataVector point);
