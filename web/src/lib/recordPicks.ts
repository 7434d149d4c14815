// What a record picker needs of each kind of record it links to: a search over
// all records through the back end's list search, and one record's name read
// by its id, for a choice that no search has shown yet.
import { keys } from './keys';
import { LIST_LIMIT } from './queries';
import { getCompany, listCompanies, type Company } from './api/companies';
import { getContact, listContacts, type Contact } from './api/contacts';

export interface PickOption {
  id: string;
  label: string;
}

export interface PickKind<Rec> {
  // The cache name of the kind: refreshing it after a change refreshes the picker's lists too.
  name: string;
  // Plural noun, for the search field's accessible name and the hint lines.
  noun: string;
  // Records whose text matches `text` (all records when it is blank), at most `limit` of them.
  search: (text: string, limit: number) => Promise<PickOption[]>;
  recordKey: (id: string) => readonly unknown[];
  get: (id: string) => Promise<Rec>;
  labelOf: (record: Rec) => string;
}

const searchText = (text: string): string | null => (text.trim() === '' ? null : text.trim());

export const companyPick: PickKind<Company> = {
  name: 'companies',
  noun: 'companies',
  search: async (text, limit) => {
    const found = await listCompanies({ search: searchText(text), sortBy: 'name', sortDir: 'asc', limit, offset: 0 });
    return found.map((c) => ({ id: c.id, label: companyPick.labelOf(c) }));
  },
  recordKey: keys.company,
  get: getCompany,
  labelOf: (c) => c.name,
};

export const contactName = (c: Pick<Contact, 'first_name' | 'last_name'>) => `${c.first_name} ${c.last_name}`;

// The back end matches the search text against one name field at a time, so a
// full name ("Ada Lovelace") would match nothing. Several words search by the
// longest of them, and the page keeps the contacts whose name holds every word.
export function contactSearch(text: string): { search: string | null; words: string[] } {
  const words = text.trim().split(/\s+/).filter((w) => w !== '');
  if (words.length < 2) return { search: words[0] ?? null, words: [] };
  const longest = words.reduce((a, b) => (b.length > a.length ? b : a));
  return { search: longest, words: words.map((w) => w.toLowerCase()) };
}

export const contactPick: PickKind<Contact> = {
  name: 'contacts',
  noun: 'contacts',
  search: async (text, limit) => {
    const { search, words } = contactSearch(text);
    const wide = words.length > 0;
    const found = await listContacts({ search, sortBy: 'last_name', sortDir: 'asc', limit: wide ? LIST_LIMIT : limit, offset: 0 });
    const options = found.map((c) => ({ id: c.id, label: contactName(c) }));
    if (!wide) return options;
    return options.filter((o) => words.every((w) => o.label.toLowerCase().includes(w))).slice(0, limit);
  },
  recordKey: keys.contact,
  get: getContact,
  labelOf: contactName,
};
