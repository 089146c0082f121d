#pragma once
// The test core: what every suite may use, from the toolkit's up to the
// whole program's. It knows the toolkit and the system, not the tool.
#include "tests/core/OtherPrograms.h"
#include "tests/core/Program.h"
#include "tests/core/Scratch.h"
#include "tests/core/TestApp.h"
