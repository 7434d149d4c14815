#include "ipc/command_table.h"

#include <array>

namespace tovrell::ipc {
namespace {

using K = ArgKind;

constexpr ArgSpec kNone[1] = {{"", K::kText}};  // placeholder storage for argument-less commands

constexpr ArgSpec kSignup[] = {{"username", K::kText}, {"password", K::kText}, {"displayName", K::kText}};
constexpr ArgSpec kLogin[] = {{"username", K::kText}, {"password", K::kText}};
constexpr ArgSpec kSessionId[] = {{"sessionId", K::kText}};
constexpr ArgSpec kId[] = {{"id", K::kText}};
constexpr ArgSpec kIdUser[] = {{"id", K::kText}, {"userId", K::kText}};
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
constexpr ArgSpec kUpdateDealStage[] = {{"id", K::kText}, {"newStage", K::kText}, {"userId", K::kText}};
constexpr ArgSpec kListTasks[] = {{"status", K::kOptionalText},
                                  {"entityType", K::kOptionalText},
                                  {"entityId", K::kOptionalText},
                                  {"limit", K::kOptionalInteger},
                                  {"offset", K::kOptionalInteger}};
constexpr ArgSpec kCreateTask[] = {{"data", K::kTaskInput}, {"userId", K::kText}};
constexpr ArgSpec kUpdateTask[] = {{"id", K::kText}, {"data", K::kTaskInput}, {"userId", K::kText}};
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
constexpr ArgSpec kInitializeDevice[] = {{"deviceName", K::kText}, {"userId", K::kOptionalText}};

constexpr std::span<const ArgSpec> none() { return std::span<const ArgSpec>(kNone, 0); }

constexpr StateKey kDb = StateKey::kDb;
constexpr StateKey kCrypto = StateKey::kCryptoDb;
constexpr StateKey kSm = StateKey::kSm;
constexpr Runs kSync = Runs::kSync;
constexpr Runs kTask = Runs::kTask;

constexpr std::array<CommandSpec, 55> kCommands = {{
    {"check_has_user", kDb, none(), kSync},
    {"signup", kDb, kSignup, kSync},
    {"login", kDb, kLogin, kSync},
    {"create_local_user_from_existing", kDb, kSignup, kSync},
    {"validate_session", kDb, kSessionId, kSync},
    {"logout", kDb, kSessionId, kSync},
    {"list_contacts", kDb, kListContacts, kSync},
    {"get_contact", kDb, kId, kSync},
    {"create_contact", kDb, kCreateContact, kSync},
    {"update_contact", kDb, kUpdateContact, kSync},
    {"delete_contact", kDb, kIdUser, kSync},
    {"link_contact_company", kDb, kLink, kSync},
    {"unlink_contact_company", kDb, kUnlink, kSync},
    {"list_companies", kDb, kListContacts, kSync},
    {"get_company", kDb, kId, kSync},
    {"create_company", kDb, kCreateCompany, kSync},
    {"update_company", kDb, kUpdateCompany, kSync},
    {"delete_company", kDb, kIdUser, kSync},
    {"list_deals", kDb, kListDeals, kSync},
    {"get_deal", kDb, kId, kSync},
    {"create_deal", kDb, kCreateDeal, kSync},
    {"update_deal", kDb, kUpdateDeal, kSync},
    {"delete_deal", kDb, kIdUser, kSync},
    {"update_deal_stage", kDb, kUpdateDealStage, kSync},
    {"get_pipeline_summary", kDb, none(), kSync},
    {"list_tasks", kDb, kListTasks, kSync},
    {"get_task", kDb, kId, kSync},
    {"create_task", kDb, kCreateTask, kSync},
    {"update_task", kDb, kUpdateTask, kSync},
    {"delete_task", kDb, kIdUser, kSync},
    {"complete_task", kDb, kIdUser, kSync},
    {"list_notes", kDb, kEntityPage, kSync},
    {"get_note", kDb, kId, kSync},
    {"create_note", kDb, kCreateNote, kSync},
    {"update_note", kDb, kUpdateNote, kSync},
    {"delete_note", kDb, kIdUser, kSync},
    {"list_events", kDb, kListEvents, kSync},
    {"get_event", kDb, kId, kSync},
    {"create_event", kDb, kCreateEvent, kSync},
    {"update_event", kDb, kUpdateEvent, kSync},
    {"delete_event", kDb, kId, kSync},
    {"list_activities", kDb, kEntityPage, kSync},
    {"global_search", kDb, kGlobalSearch, kSync},
    {"get_unsynced_ops", kDb, kLimit, kSync},
    {"sync_force_resync", kDb, none(), kSync},
    {"get_sync_manager_status", kSm, none(), kSync},
    {"sync_now", kSm, none(), kTask},
    {"sync_set_mode", kSm, kMode, kTask},
    {"sync_get_mode", kSm, none(), kTask},
    {"sync_set_credentials", kSm, kLogin, kTask},
    {"sync_register_device", kSm, kRegisterDevice, kTask},
    {"sync_refresh_devices", kSm, none(), kTask},
    {"initialize_device", kCrypto, kInitializeDevice, kSync},
    {"get_device_info", kCrypto, none(), kSync},
    {"get_pre_key_bundle", kCrypto, none(), kSync},
}};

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
  return "db";
}

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace tovrell::ipc
