/*
 * Turns one search text into a map of contacts: a first request fetches the matches, then one more
 * request per numeric user id fetches the picture, one after the other. A long list of users
 * therefore keeps the caller waiting for as many replies.
 */
#include "api/contacts.h"

#include "api/apifunctions.h"
#include "api/reply_status.h"
#include "core/text_utils.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// h = 31·h + c over the UTF-16 units, in 32 bits, read as signed.
qint64 outside_key(const QString& id) {
    // Unsigned, so that overflow wraps as defined: "ab" gives 31·97 + 98 = 3105, and a hash from
    // 2^31 up comes out as a negative key.
    std::uint32_t h = 0;
    for (const QChar c : id) h = 31u * h + c.unicode();
    return static_cast<std::int32_t>(h);
}

// A missing field, a null or a number gives an empty text.
QString text_of(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(name);
    return value.isString() ? value.toString() : QString();
}

}  // namespace

QMap<qint64, QVariantMap> contact_calls::search_contacts(const std::string& text) {
    QMap<qint64, QVariantMap> found;
    const auto response = api().request("/api/invite/workflow?search=" + url_encode(text),
                                        http_method::get, nullptr, "", nullptr, body_kind::json);
    if (platform_status(*response) != 200) return found;
    const QJsonValue objects = QJsonDocument::fromJson(QByteArray::fromStdString(response->body))
                                   .object()
                                   .value("objects");
    if (!objects.isArray()) return found;
    for (const QJsonValue& element : objects.toArray()) {
        const QJsonObject object = element.toObject();
        const QString id = text_of(object, "id");
        QVariantMap contact;
        for (const char* name : {"firstname", "lastname", "phone", "email"})
            contact.insert(name, text_of(object, name));
        if (id.contains("externe_")) {
            found.insert(outside_key(id), contact);
            continue;
        }
        bool number = false;
        const qint64 key = id.toLongLong(&number);
        // Stored before the picture is asked for, so a failed picture request still leaves the
        // contact. Ids that are not numbers all share key 0, where the last one stays.
        found.insert(number ? key : 0, contact);
        if (!number) continue;
        const auto picture = api().request("/api/user/" + std::to_string(key) + "/picture",
                                           http_method::get, nullptr, "", nullptr, body_kind::json);
        if (platform_status(*picture) != 200) continue;
        contact.insert("picture", QByteArray::fromStdString(picture->body));
        found.insert(key, contact);
    }
    return found;
}
