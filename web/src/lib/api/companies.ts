// Companies: the record, the fields a create or update sends, and the commands.
import { call, type ArgsOf } from './commands';

export interface Company {
  id: string;
  name: string;
  domain: string | null;
  industry: string | null;
  size: string | null;
  address: string | null;
  city: string | null;
  created_by: string;
  created_at: string;
  updated_at: string;
}

export interface CompanyInput {
  name: string;
  domain?: string | null;
  industry?: string | null;
  size?: string | null;
  address?: string | null;
  city?: string | null;
}

export const listCompanies = (args: ArgsOf<'list_companies'>) => call('list_companies', args);
export const getCompany = (id: string) => call('get_company', { id });
export const createCompany = (data: CompanyInput, userId: string) => call('create_company', { data, userId });
export const updateCompany = (id: string, data: CompanyInput, userId: string) => call('update_company', { id, data, userId });
export const deleteCompany = (id: string, userId: string) => call('delete_company', { id, userId });

// Every field of a loaded company, as an edit sends it back: the address has
// no field in the edit dialog and goes back as loaded.
export function companyInput(c: Company): CompanyInput {
  return { name: c.name, domain: c.domain, industry: c.industry, size: c.size, address: c.address, city: c.city };
}
