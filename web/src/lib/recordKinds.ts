// What the shared screen plumbing needs of each kind of record: its commands,
// its cache key and the caches a change refreshes.
import { keys, REFRESH_AFTER } from './keys';
import { companyInput, createCompany, deleteCompany, getCompany, updateCompany, type Company, type CompanyInput } from './api/companies';
import { contactInput, createContact, deleteContact, getContact, updateContact, type Contact, type ContactInput } from './api/contacts';
import { createDeal, dealInput, deleteDeal, getDeal, updateDeal, type Deal, type DealInput } from './api/deals';
import { createEvent, deleteEvent, type CalendarEventInput } from './api/events';
import { createNote, deleteNote, noteData, type NoteForm } from './api/notes';
import { createTask, deleteTask, type TaskInput } from './api/tasks';
import type { CreatesRecords, DeletesRecords, EditsRecords } from './recordScreens';

type Records<Rec, Input> = CreatesRecords<Input> & EditsRecords<Rec, Input>;

export const contactRecords: Records<Contact, ContactInput> = {
  key: keys.contact,
  get: getContact,
  create: createContact,
  update: updateContact,
  remove: deleteContact,
  inputOf: contactInput,
  blank: () => ({ first_name: '', last_name: '' }),
  refresh: REFRESH_AFTER.contact,
};

export const companyRecords: Records<Company, CompanyInput> = {
  key: keys.company,
  get: getCompany,
  create: createCompany,
  update: updateCompany,
  remove: deleteCompany,
  inputOf: companyInput,
  blank: () => ({ name: '' }),
  refresh: REFRESH_AFTER.company,
};

export const dealRecords: Records<Deal, DealInput> = {
  key: keys.deal,
  get: getDeal,
  create: createDeal,
  update: updateDeal,
  remove: deleteDeal,
  inputOf: dealInput,
  blank: () => ({ name: '' }),
  refresh: REFRESH_AFTER.deal,
};

export const taskRecords: CreatesRecords<TaskInput> & DeletesRecords = {
  create: createTask,
  remove: deleteTask,
  refresh: REFRESH_AFTER.task,
};

export const noteRecords: CreatesRecords<NoteForm> & DeletesRecords = {
  create: (form, userId) => createNote(noteData(form), userId),
  remove: deleteNote,
  refresh: REFRESH_AFTER.note,
};

export const eventRecords: CreatesRecords<CalendarEventInput> & DeletesRecords = {
  create: createEvent,
  remove: (id) => deleteEvent(id),
  refresh: REFRESH_AFTER.event,
};

// Every list keys its rows by the record's id.
export const recordId = (record: { id: string }) => record.id;
