/*
 * Turns the JSON of an event page into RemoteEventEntity records. Both readers start a record at
 * type 34 and hand it to read_event, which copies the ids and the author, then looks the action
 * and object type up in a fixed table for the final type, option, task id and priority. The page
 * reader first checks the shape of the reply, hands back the number for the next request and keeps
 * the records in page order.
 */
#include "api/event_readers.h"

#include "api/jsonparsing.h"
#include "core/logger.h"

#include <cstring>

namespace jsonparsing {

namespace {

// Gives 0 for a missing member, a text such as "12", a fraction or a number beyond the signed
// 64-bit range, so callers cannot tell these from a real 0.
std::int64_t int64_member(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsInt64() ? member->value.GetInt64() : 0;
}

// One row of the action/type table; a null type matches any object type.
struct event_rule {
    const char* action;
    const char* type;
    int code;
    // 0 here, and in task_id, means the record keeps the value it already has.
    int option;
    int task_id;
    bool priority;
    const char* debug_line;  // logged at DEBUG when the rule applies
};

constexpr const char* any = nullptr;

// Order matters: the first matching row wins, so within an action the rows naming a type must
// stand before the row for any type. REINIT_TL with "local" takes option 4 and with an unlisted
// type falls through to option 2; were the open row first, both would get 2.
const event_rule rules[] = {
    {"NEW", "Fichier", 3, 0, 0, false, nullptr},
    {"NEW", "Dossier", 6, 0, 0, false, nullptr},
    {"EDIT", "Fichier", 4, 0, 0, false, nullptr},
    {"EDIT", "Dossier", 7, 0, 0, false, nullptr},
    {"DELETE", "Fichier", 5, 0, 0, false, nullptr},
    {"DELETE", "Dossier", 8, 0, 0, false, nullptr},
    {"NEW", "Lock", 11, 0, 0, false, nullptr},
    {"DELETE", "Lock", 12, 0, 0, false, nullptr},
    {"UPLOAD_REPORT", any, 15, 1, 1, true, nullptr},
    {"NEW", "Droit", 16, 0, 0, false, nullptr},
    {"EDIT", "Droit", 17, 0, 0, false, nullptr},
    {"DELETE", "Droit", 18, 0, 0, false, nullptr},
    {"DELETE", "Utilisateur", 19, 0, 0, false, nullptr},
    {"EDIT", "Utilisateur", 21, 0, 0, false, nullptr},
    {"DELETE", "ContenuUtilisateur", 20, 0, 0, false, nullptr},
    {"DOWNLOAD_FILE_REQUEST", "Fichier", 3, 0, 0, true, nullptr},
    {"DOWNLOAD_FILE_REQUEST", any, 34, 0, 0, false, nullptr},
    {"CLEAN_REQUEST", "Clean", 23, 0, 0, false, nullptr},
    {"CLEAN_REQUEST", "Reset", 24, 0, 0, false, nullptr},
    {"CO_CALC", "move_to", 34, 0, 0, false, nullptr},
    {"TESSALY_PAUSE", any, 32, 0, 0, false, "[DBG] Evenement distant de mise en pause"},
    {"UPLOAD_FILE_REQUEST", any, 22, 0, 1, true,
     "[DBG] Evenement distant support d'upload de fichier"},
    {"TESSALY_MAX_THREAD", any, 34, 0, 0, false, nullptr},
    {"REINIT_TL", "remote", 25, 3, 1, true, nullptr},
    {"REINIT_TL", "local", 25, 4, 1, true, nullptr},
    {"REINIT_TL", any, 25, 2, 1, true, nullptr},
    {"FULLREINIT_TL", any, 26, 0, 1, true, nullptr},
    {"RESTART_TL", any, 31, 0, 0, true, nullptr},
    {"PARTIAL_SYNC", "NO_REC", 28, 6, 1, true, nullptr},
    {"PARTIAL_SYNC", any, 28, 5, 1, true, nullptr},
    {"LOCAL_PARTIAL_SYNC", "NO_REC", 29, 6, 1, true, nullptr},
    {"LOCAL_PARTIAL_SYNC", any, 29, 5, 1, true, nullptr},
    {"DELETE_TEMP_FILES", any, 33, 0, 1, true, nullptr},
};

const event_rule* rule_for(const std::string& action, const std::string& type) {
    for (const event_rule& rule : rules) {
        if (action != rule.action) continue;
        // The null test must come first, as comparing a std::string with a null pointer is
        // undefined.
        if (rule.type == any || type == rule.type) return &rule;
    }
    return nullptr;
}

}  // namespace

namespace {

// Fills a fresh record (type 34) from one event object.
void read_event(const rapidjson::Value& object, RemoteEventEntity& event) {
    // An element that is no object leaves the record as the caller made it, type 34 included.
    if (!object.IsObject()) return;
    event.eventId = int64_member(object, "id");
    event.targetId = int64_member(object, "id_cible");
    event.author = text_member(object, "auteur");
    event.parentId = int64_member(object, "id_parent");
    const std::string action = text_member(object, "action");
    const std::string type = text_member(object, "type");
    const event_rule* rule = rule_for(action, type);
    // The ids and author read above stay, so an unknown pair still reaches the page's list, as
    // type 34, when its id is not 0.
    if (!rule) {
        logger::instance()->log(
            "[API] jsonparsing::get_node_event_infos : Event de type inconnu ->" + action + " / " + type,
            loglevel::fatal);
        return;
    }
    event.setType(rule->code);
    if (rule->option) event.option = rule->option;
    if (rule->task_id) event.taskId = rule->task_id;
    if (rule->priority) event.priority = true;
    if (rule->debug_line) logger::instance()->log(rule->debug_line, loglevel::debug);
}

}  // namespace

RemoteEventEntity get_node_event_infos(const rapidjson::Value& object) {
    RemoteEventEntity event;
    event.setType(34);
    read_event(object, event);
    return event;
}

std::vector<std::unique_ptr<RemoteEventEntity>> get_events_list(const std::string& reply,
                                                                std::uint64_t& resume) {
    std::vector<std::unique_ptr<RemoteEventEntity>> events;
    const rapidjson::Document document = parse(reply);
    if (document.HasParseError()) {
        logger::instance()->log("[API] jsonparsing::get_events_list : Erreur de parsing du document JSON",
                                loglevel::fatal);
        return events;
    }
    static const char* const names[] = {"events"};
    static const int kinds[] = {kind_array};
    // Must pass before the array is read below: operator[] on a missing member is an assertion
    // failure in rapidjson.
    if (!check_members(document, names, kinds, 1)) {
        logger::instance()->log(
            "[API] jsonparsing::get_events_list : Document JSON invalide ou imcomplet",
            loglevel::fatal);
        return events;
    }
    const auto next = document.FindMember("resume");
    // A negative number or a text counts as absent.
    resume = next != document.MemberEnd() && next->value.IsUint64() ? next->value.GetUint64() : 0;
    const auto& list = document["events"];
    events.reserve(list.Size());
    for (const rapidjson::Value& element : list.GetArray()) {
        // Read straight into the heap record the list keeps.
        auto event = std::make_unique<RemoteEventEntity>();
        event->setType(34);
        read_event(element, *event);
        // Also drops an event whose id was missing or unreadable, since int64_member gave 0 for
        // it.
        if (event->eventId != 0) events.push_back(std::move(event));
    }
    return events;
}

}  // namespace jsonparsing
