#include "ReservedPathResponder.h"

ReservedPathResponder::~ReservedPathResponder() = default;
