/*
 * Gives the destructor, which has nothing to release, its one out-of-line definition.
 */
#include "engine/CCmsEngineBase.h"

CCmsEngineBase::~CCmsEngineBase() = default;
