/*
 * Holds the table that says which commands exist and how each call is read and run. The argument
 * lists come first, then kCommands, whose rows refer to them through spans without copying.
 * find_command searches the rows; runs_before_exit builds on it, and CommandRegistry::bind uses it
 * to refuse unknown names. All of it is constant with static storage, so lookups need no lock, and
 * the pointers and spans handed out stay valid for the life of the process.
 */
#include "ipc/command_table.h"

#include <array>

namespace tovrell::ipc {
namespace {

using K = ArgKind;

constexpr ArgSpec kNone[1] = {{"", K::kText}};  // placeholder storage for argument-less commands

// The order inside a list decides which error the caller sees: a signup call with no keys at all
// is answered about username, as read_arguments stops at the first failure. The keys must match
// the page's JSON and the body's pulls byte for byte.
constexpr ArgSpec kSignup[] = {{"username", K::kText}, {"password", K::kText}, {"displayName", K::kText}};
constexpr ArgSpec kLogin[] = {{"username", K::kText}, {"password", K::kText}};
constexpr ArgSpec kSessionId[] = {{"sessionId", K::kText}};
// delete_event uses this list while the other delete commands use kIdUser, so its body has no
// userId to pull; asking for one throws.
constexpr ArgSpec kId[] = {{"id", K::kText}};
constexpr ArgSpec kIdUser[] = {{"id", K::kText}, {"userId", K::kText}};
// Also serves list_companies, so a key added here is read for both commands. The integers are
// checked for type and 64-bit range only: a limit of -1 reaches the body.
constexpr ArgSpec kListContacts[] = {{"search", K::kOptionalText},
                                     {"sortBy", K::kOptionalText},
                                     {"sortDir", K::kOptionalText},
                                     {"limit", K::kOptionalInteger},
                                     {"offset", K::kOptionalInteger}};
constexpr ArgSpec kCreateContact[] = {{"data", K::kContactInput}, {"userId", K::kText}};
constexpr ArgSpec kUpdateContact[] = {{"id", K::kText}, {"data", K::kContactInput}, {"userId", K::kText}};
constexpr ArgSpec kLink[] = {{"contactId", K::kText}, {"companyId", K::kText}, {"role", K::kOptionalText}};
constexpr ArgSpec kUnlink[] = {{"contactId", K::kText}, {"companyId", K::kText}};
constexpr ArgSpec kCreateCompany[] = {{"data", K::kCompanyInput}, {"userId", K::kText}};
constexpr ArgSpec kUpdateCompany[] = {{"id", K::kText}, {"data", K::kCompanyInput}, {"userId", K::kText}};
constexpr ArgSpec kListDeals[] = {{"stage", K::kOptionalText},
                                  {"sortBy", K::kOptionalText},
                                  {"sortDir", K::kOptionalText},
                                  {"limit", K::kOptionalInteger},
                                  {"offset", K::kOptionalInteger}};
constexpr ArgSpec kCreateDeal[] = {{"data", K::kDealInput}, {"userId", K::kText}};
constexpr ArgSpec kUpdateDeal[] = {{"id", K::kText}, {"data", K::kDealInput}, {"userId", K::kText}};
// newStage is checked only for being a string; the table knows nothing of which stages exist.
constexpr ArgSpec kUpdateDealStage[] = {{"id", K::kText}, {"newStage", K::kText}, {"userId", K::kText}};
constexpr ArgSpec kListTasks[] = {{"status", K::kOptionalText},
                                  {"entityType", K::kOptionalText},
                                  {"entityId", K::kOptionalText},
                                  {"limit", K::kOptionalInteger},
                                  {"offset", K::kOptionalInteger}};
constexpr ArgSpec kCreateTask[] = {{"data", K::kTaskInput}, {"userId", K::kText}};
constexpr ArgSpec kUpdateTask[] = {{"id", K::kText}, {"data", K::kTaskInput}, {"userId", K::kText}};
// Shared by list_notes and list_activities.
constexpr ArgSpec kEntityPage[] = {{"entityType", K::kOptionalText},
                                   {"entityId", K::kOptionalText},
                                   {"limit", K::kOptionalInteger},
                                   {"offset", K::kOptionalInteger}};
constexpr ArgSpec kCreateNote[] = {{"data", K::kNoteInput}, {"userId", K::kText}};
constexpr ArgSpec kUpdateNote[] = {{"id", K::kText}, {"data", K::kNoteInput}, {"userId", K::kText}};
constexpr ArgSpec kListEvents[] = {{"start", K::kOptionalText}, {"end", K::kOptionalText}};
constexpr ArgSpec kCreateEvent[] = {{"data", K::kCalendarEventInput}, {"userId", K::kText}};
constexpr ArgSpec kUpdateEvent[] = {{"id", K::kText}, {"data", K::kCalendarEventInput}, {"userId", K::kText}};
constexpr ArgSpec kGlobalSearch[] = {{"query", K::kText}, {"limit", K::kOptionalInteger}};
constexpr ArgSpec kLimit[] = {{"limit", K::kOptionalInteger}};
constexpr ArgSpec kMode[] = {{"mode", K::kText}};
constexpr ArgSpec kRegisterDevice[] = {{"username", K::kText}, {"password", K::kText}, {"deviceName", K::kText}};
// userId is optional here but plain text in the other lists, so the body has to pull it with
// optional_text; text would throw a kind mismatch.
constexpr ArgSpec kInitializeDevice[] = {{"deviceName", K::kText}, {"userId", K::kOptionalText}};

// An array cannot have zero elements, so the empty span points at kNone with length 0 and its one
// entry is never read.
constexpr std::span<const ArgSpec> none() { return std::span<const ArgSpec>(kNone, 0); }

constexpr StateKey kDb = StateKey::kDb;
constexpr StateKey kCrypto = StateKey::kCryptoDb;
constexpr StateKey kSm = StateKey::kSm;
constexpr Runs kSync = Runs::kSync;
constexpr Runs kTask = Runs::kTask;
constexpr Effect kReads = Effect::kReads;
constexpr Effect kWrites = Effect::kWrites;

// The size must follow the rows: one row too many does not compile, but one too few leaves a last
// entry with an empty name that command_table would still list.
constexpr std::array<CommandSpec, 55> kCommands = {{
    {"check_has_user", kDb, none(), kSync, kReads},
    {"signup", kDb, kSignup, kSync, kWrites},
    {"login", kDb, kLogin, kSync, kWrites},
    {"create_local_user_from_existing", kDb, kSignup, kSync, kWrites},
    {"validate_session", kDb, kSessionId, kSync, kReads},
    {"logout", kDb, kSessionId, kSync, kWrites},
    {"list_contacts", kDb, kListContacts, kSync, kReads},
    {"get_contact", kDb, kId, kSync, kReads},
    {"create_contact", kDb, kCreateContact, kSync, kWrites},
    {"update_contact", kDb, kUpdateContact, kSync, kWrites},
    {"delete_contact", kDb, kIdUser, kSync, kWrites},
    {"link_contact_company", kDb, kLink, kSync, kWrites},
    {"unlink_contact_company", kDb, kUnlink, kSync, kWrites},
    {"list_companies", kDb, kListContacts, kSync, kReads},
    {"get_company", kDb, kId, kSync, kReads},
    {"create_company", kDb, kCreateCompany, kSync, kWrites},
    {"update_company", kDb, kUpdateCompany, kSync, kWrites},
    {"delete_company", kDb, kIdUser, kSync, kWrites},
    {"list_deals", kDb, kListDeals, kSync, kReads},
    {"get_deal", kDb, kId, kSync, kReads},
    {"create_deal", kDb, kCreateDeal, kSync, kWrites},
    {"update_deal", kDb, kUpdateDeal, kSync, kWrites},
    {"delete_deal", kDb, kIdUser, kSync, kWrites},
    {"update_deal_stage", kDb, kUpdateDealStage, kSync, kWrites},
    {"get_pipeline_summary", kDb, none(), kSync, kReads},
    {"list_tasks", kDb, kListTasks, kSync, kReads},
    {"get_task", kDb, kId, kSync, kReads},
    {"create_task", kDb, kCreateTask, kSync, kWrites},
    {"update_task", kDb, kUpdateTask, kSync, kWrites},
    {"delete_task", kDb, kIdUser, kSync, kWrites},
    {"complete_task", kDb, kIdUser, kSync, kWrites},
    {"list_notes", kDb, kEntityPage, kSync, kReads},
    {"get_note", kDb, kId, kSync, kReads},
    {"create_note", kDb, kCreateNote, kSync, kWrites},
    {"update_note", kDb, kUpdateNote, kSync, kWrites},
    {"delete_note", kDb, kIdUser, kSync, kWrites},
    {"list_events", kDb, kListEvents, kSync, kReads},
    {"get_event", kDb, kId, kSync, kReads},
    {"create_event", kDb, kCreateEvent, kSync, kWrites},
    {"update_event", kDb, kUpdateEvent, kSync, kWrites},
    {"delete_event", kDb, kId, kSync, kWrites},
    {"list_activities", kDb, kEntityPage, kSync, kReads},
    {"global_search", kDb, kGlobalSearch, kSync, kReads},
    {"get_unsynced_ops", kDb, kLimit, kSync, kReads},
    {"sync_force_resync", kDb, none(), kSync, kWrites},
    {"get_sync_manager_status", kSm, none(), kSync, kReads},
    {"sync_now", kSm, none(), kTask, kWrites},
    {"sync_set_mode", kSm, kMode, kTask, kWrites},
    {"sync_get_mode", kSm, none(), kTask, kReads},
    {"sync_set_credentials", kSm, kLogin, kTask, kWrites},
    {"sync_register_device", kSm, kRegisterDevice, kTask, kWrites},
    {"sync_refresh_devices", kSm, none(), kTask, kReads},
    {"initialize_device", kCrypto, kInitializeDevice, kSync, kWrites},
    {"get_device_info", kCrypto, none(), kSync, kReads},
    {"get_pre_key_bundle", kCrypto, none(), kSync, kReads},
}};

// These are the lengths of the shortest and the longest name in kCommands: login has 5 bytes,
// create_local_user_from_existing has 31. A command outside the range would sit in the table and
// still not be found, and binding it would be recorded as a fault, so widen the limits along with
// the rows.
constexpr std::size_t kMinNameLength = 5;
constexpr std::size_t kMaxNameLength = 31;

}  // namespace

std::string_view state_key_name(StateKey key) {
  switch (key) {
    case StateKey::kDb:
      return "db";
    case StateKey::kCryptoDb:
      return "cryptoDb";
    case StateKey::kSm:
      return "sm";
  }
  // Reached only by a value outside the enumerators. A new StateKey needs its own case, or its
  // error texts would name db.
  return "db";
}

std::span<const CommandSpec> command_table() { return kCommands; }

// Answers with a pointer into kCommands, or null. The length test also keeps an empty name from
// matching. Should two rows share a name, the first one is taken and the second is never reached.
const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// For example, create_contact gives true (synchronous, writes), list_contacts gives false as a
// read, and sync_now gives false although it writes, because it runs as a task.
bool runs_before_exit(std::string_view name) {
  const CommandSpec* spec = find_command(name);
  // Must stay ahead of the line below, which reads through spec.
  if (spec == nullptr) return true;
  // The answer rests on the row's last two fields alone, so a writing command marked kReads by
  // mistake would be dropped at exit and its change lost.
  return spec->runs == Runs::kSync && spec->effect == Effect::kWrites;
}

}  // namespace tovrell::ipc
