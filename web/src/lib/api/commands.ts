// Every command the back end registers, with the argument keys its command
// table reads and the shape its answer takes. This is the one place command
// names are written; the per-kind modules call through `call`, so a wrong
// name, a missing or misspelt argument or a wrong value kind fails to compile.
import { invoke } from './invoke';
import type { Activity, SearchResult } from './activities';
import type { AuthSession, User } from './auth';
import type { Company, CompanyInput } from './companies';
import type { Contact, ContactInput } from './contacts';
import type { Deal, DealInput, PipelineStage } from './deals';
import type { DeviceInfo, PreKeyBundle } from './device';
import type { CalendarEvent, CalendarEventInput } from './events';
import type { Note, NoteInput } from './notes';
import type { OplogEntry, RemoteDevice, SyncManagerStatus, SyncResult } from './sync';
import type { Task, TaskInput } from './tasks';

// An optional argument may be left out or sent as null; the page sends the
// keys it always sent.
type Optional<T> = T | null | undefined;

type None = Record<string, never>;
type IdArgs = { id: string };
type IdUserArgs = { id: string; userId: string };
type SessionArgs = { sessionId: string };
type Credentials = { username: string; password: string };
type AccountArgs = Credentials & { displayName: string };
type SortedPage = { sortBy?: Optional<string>; sortDir?: Optional<string>; limit?: Optional<number>; offset?: Optional<number> };
type EntityPage = { entityType?: Optional<string>; entityId?: Optional<string>; limit?: Optional<number>; offset?: Optional<number> };
type CreateArgs<Input> = { data: Input; userId: string };
type UpdateArgs<Input> = { id: string; data: Input; userId: string };

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

export interface Commands {
  check_has_user: Command<None, boolean>;
  signup: Command<AccountArgs, AuthSession>;
  login: Command<Credentials, AuthSession>;
  create_local_user_from_existing: Command<AccountArgs, AuthSession>;
  validate_session: Command<SessionArgs, User>;
  logout: Command<SessionArgs, null>;

  list_contacts: Command<{ search?: Optional<string> } & SortedPage, Contact[]>;
  get_contact: Command<IdArgs, Contact>;
  create_contact: Command<CreateArgs<ContactInput>, Contact>;
  update_contact: Command<UpdateArgs<ContactInput>, Contact>;
  delete_contact: Command<IdUserArgs, null>;
  link_contact_company: Command<{ contactId: string; companyId: string; role?: Optional<string> }, null>;
  unlink_contact_company: Command<{ contactId: string; companyId: string }, null>;

  list_companies: Command<{ search?: Optional<string> } & SortedPage, Company[]>;
  get_company: Command<IdArgs, Company>;
  create_company: Command<CreateArgs<CompanyInput>, Company>;
  update_company: Command<UpdateArgs<CompanyInput>, Company>;
  delete_company: Command<IdUserArgs, null>;

  list_deals: Command<{ stage?: Optional<string> } & SortedPage, Deal[]>;
  get_deal: Command<IdArgs, Deal>;
  create_deal: Command<CreateArgs<DealInput>, Deal>;
  update_deal: Command<UpdateArgs<DealInput>, Deal>;
  delete_deal: Command<IdUserArgs, null>;
  update_deal_stage: Command<{ id: string; newStage: string; userId: string }, Deal>;
  get_pipeline_summary: Command<None, PipelineStage[]>;

  list_tasks: Command<{ status?: Optional<string> } & EntityPage, Task[]>;
  get_task: Command<IdArgs, Task>;
  create_task: Command<CreateArgs<TaskInput>, Task>;
  update_task: Command<UpdateArgs<TaskInput>, Task>;
  delete_task: Command<IdUserArgs, null>;
  complete_task: Command<IdUserArgs, Task>;

  list_notes: Command<EntityPage, Note[]>;
  get_note: Command<IdArgs, Note>;
  create_note: Command<CreateArgs<NoteInput>, Note>;
  update_note: Command<UpdateArgs<NoteInput>, Note>;
  delete_note: Command<IdUserArgs, null>;

  list_events: Command<{ start?: Optional<string>; end?: Optional<string> }, CalendarEvent[]>;
  get_event: Command<IdArgs, CalendarEvent>;
  create_event: Command<CreateArgs<CalendarEventInput>, CalendarEvent>;
  // The back end requires `userId` here although an update does not use it.
  update_event: Command<UpdateArgs<CalendarEventInput>, CalendarEvent>;
  delete_event: Command<IdArgs, null>;

  list_activities: Command<EntityPage, Activity[]>;
  global_search: Command<{ query: string; limit?: Optional<number> }, SearchResult[]>;

  get_unsynced_ops: Command<{ limit?: Optional<number> }, OplogEntry[]>;
  sync_force_resync: Command<None, number>;
  get_sync_manager_status: Command<None, SyncManagerStatus>;
  sync_now: Command<None, SyncResult>;
  sync_set_mode: Command<{ mode: 'manual' | 'auto' }, null>;
  sync_get_mode: Command<None, string>;
  sync_set_credentials: Command<Credentials, null>;
  sync_register_device: Command<Credentials & { deviceName: string }, string>;
  sync_refresh_devices: Command<None, RemoteDevice[]>;

  initialize_device: Command<{ deviceName: string; userId?: Optional<string> }, DeviceInfo>;
  get_device_info: Command<None, DeviceInfo | null>;
  get_pre_key_bundle: Command<None, PreKeyBundle>;
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]['args'];
export type ResultOf<C extends CommandName> = Commands[C]['result'];

// Commands without arguments may be called without an argument object.
type ArgList<C extends CommandName> = ArgsOf<C> extends None ? [args?: None] : [args: ArgsOf<C>];

export function call<C extends CommandName>(cmd: C, ...args: ArgList<C>): Promise<ResultOf<C>> {
  return invoke(cmd, args[0] ?? {}) as Promise<ResultOf<C>>;
}
