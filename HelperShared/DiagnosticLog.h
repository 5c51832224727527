#pragma once

// The log moved to Platform/Log; this forwards until every include names it there.
#include "Platform/Log/DiagnosticLog.h"
