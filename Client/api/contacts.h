#pragma once

// The contact search of the share dialog: the platform's users and outside contacts matching
// a text, with the users' pictures.

#include "api/call_family.h"

#include <QMap>
#include <QVariantMap>

#include <cstdint>
#include <string>

class contact_calls : public api_call_family<contact_calls> {
public:
    // Contacts by key: a platform user's id, or for an outside contact (an id containing
    // "externe_") the 31-based hash of its id. Each holds "firstname", "lastname", "phone",
    // "email", and for a user whose picture could be fetched "picture" (the raw bytes). Empty
    // when the search failed; a later contact of the same key replaces an earlier one.
    QMap<qint64, QVariantMap> search_contacts(const std::string& text);
};
