// Contacts: the record, the fields a create or update sends, and the commands.
import { call, type ArgsOf } from './commands';

export interface Contact {
  id: string;
  first_name: string;
  last_name: string;
  email: string | null;
  phone: string | null;
  job_title: string | null;
  city: string | null;
  created_by: string;
  created_at: string;
  updated_at: string;
}

// A key left out and a null both leave an optional field empty.
export interface ContactInput {
  first_name: string;
  last_name: string;
  email?: string | null;
  phone?: string | null;
  job_title?: string | null;
  city?: string | null;
}

export const listContacts = (args: ArgsOf<'list_contacts'>) => call('list_contacts', args);
export const getContact = (id: string) => call('get_contact', { id });
export const createContact = (data: ContactInput, userId: string) => call('create_contact', { data, userId });
export const updateContact = (id: string, data: ContactInput, userId: string) => call('update_contact', { id, data, userId });
export const deleteContact = (id: string, userId: string) => call('delete_contact', { id, userId });
export const linkContactCompany = (contactId: string, companyId: string, role: string | null) =>
  call('link_contact_company', { contactId, companyId, role });
export const unlinkContactCompany = (contactId: string, companyId: string) =>
  call('unlink_contact_company', { contactId, companyId });

// Every field of a loaded contact, as an edit sends it back.
export function contactInput(c: Contact): ContactInput {
  return { first_name: c.first_name, last_name: c.last_name, email: c.email, phone: c.phone, job_title: c.job_title, city: c.city };
}
