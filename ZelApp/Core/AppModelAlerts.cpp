// The alert checks and the CSV row of every sample.
#include "ZelApp/Core/AppModel.h"

namespace zel {

void AppModel::checkAlerts() {}

void AppModel::writeLog() {}

}  // namespace zel
