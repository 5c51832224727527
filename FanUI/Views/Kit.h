#pragma once

// The application's widget kit: every window is built from these, so a look
// decided here reaches all of them. Texts and symbols, the button family,
// cards and section headers, switches, segmented controls, pop-up buttons,
// fields and sliders, the menu pickers, form rows, sheets and the overview
// pieces.
#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/Cards.h"
#include "FanUI/Views/Controls.h"
#include "FanUI/Views/Forms.h"
#include "FanUI/Views/Logo.h"
#include "FanUI/Views/Overview.h"
#include "FanUI/Views/Pickers.h"
#include "FanUI/Views/Sheets.h"
#include "FanUI/Views/Text.h"
#include "FanUI/Views/ViewHelpers.h"
