/*
 * Converts settings between AppSettings' PlistValue and Qt's QVariant so Qt-side code can read and
 * write them by string key. registeredSettings and value turn stored or default plist values into
 * variants, and setValue turns a variant back before storing it and emitting changed.
 */
#include "ZelApp/Views/Controls/AppSettingsStore.h"

#include <QByteArray>
#include <QVariant>

#include <optional>

#include "FanUI/Views/ViewHelpers.h"

namespace zel {

namespace {

// Kinds are tried in a fixed order; a value of any other kind becomes an invalid QVariant.
QVariant variantOf(const PlistValue& v) {
    if (const auto* b = v.getIf<bool>()) return *b;
    if (const auto* i = v.getIf<std::int64_t>()) return QVariant::fromValue(static_cast<qlonglong>(*i));
    if (const auto* d = v.getIf<double>()) return *d;
    if (const auto* s = v.getIf<std::string>()) return QString::fromStdString(*s);
    if (const auto* data = v.getIf<PlistData>())
        return QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
    return {};
}

}  // namespace

std::map<QString, QVariant> registeredSettings() {
    std::map<QString, QVariant> values;
    for (const auto& [key, value] : AppSettings::registeredDefaults())
        values.emplace(qs(key), variantOf(value));
    return values;
}

QVariant AppSettingsStore::value(const QString& key) const {
    const auto v = settings_.defaults()->object(key.toStdString());
    // A key with no stored object gives an invalid QVariant, the same as an unconvertible kind.
    return v ? variantOf(*v) : QVariant();
}

void AppSettingsStore::setValue(const QString& key, const QVariant& value) {
    std::optional<PlistValue> v;
    switch (value.typeId()) {
        case QMetaType::Bool: v = PlistValue(value.toBool()); break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        // UInt goes through toLongLong, so the full unsigned range stays non-negative in the
        // int64.
        case QMetaType::UInt: v = PlistValue(static_cast<std::int64_t>(value.toLongLong())); break;
        case QMetaType::Double: v = PlistValue(value.toDouble()); break;
        case QMetaType::QString: v = PlistValue(value.toString().toStdString()); break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            v = PlistValue(PlistData(bytes.begin(), bytes.end()));
            break;
        }
        // Any type not listed here, such as float or ULongLong, also leaves v empty.
        default: break;  // an invalid value removes the stored one
    }
    settings_.set(std::move(v), key.toStdString());
    // changed is emitted on every call, after set, even when v is empty.
    Q_EMIT changed(key);
}

}  // namespace zel
