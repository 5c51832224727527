#pragma once

// The dashboard for the program's window, without the view headers: the
// program's Qt code is built without Qt's keyword macros.
class QWidget;

namespace zel {

class Store;

// The dashboard's content over the store, in the application's view
// environment; the caller owns it. The store must outlive it.
QWidget* makeDashboardContent(Store& store);
// Reads the store into content made by makeDashboardContent; anything else
// is left alone.
void refreshDashboardContent(QWidget* content, Store& store);

}  // namespace zel
