// Deals and the pipeline: the records, the fields a create or update sends, and the commands.
import { call, type ArgsOf } from './commands';

export interface Deal {
  id: string;
  name: string;
  stage: string;
  amount: number | null;
  currency: string;
  close_date: string | null;
  company_id: string | null;
  contact_id: string | null;
  description: string | null;
  probability: number | null;
  created_by: string;
  created_at: string;
  updated_at: string;
  company_name: string | null;
  contact_name: string | null;
}

export interface DealInput {
  name: string;
  stage?: string | null;
  amount?: number | null;
  currency?: string | null;
  close_date?: string | null;
  company_id?: string | null;
  contact_id?: string | null;
  description?: string | null;
  // A whole number; the back end refuses a fraction.
  probability?: number | null;
}

export interface PipelineStage {
  stage: string;
  count: number;
  total_amount: number | null;
}

export const listDeals = (args: ArgsOf<'list_deals'>) => call('list_deals', args);
export const getDeal = (id: string) => call('get_deal', { id });
export const createDeal = (data: DealInput, userId: string) => call('create_deal', { data, userId });
export const updateDeal = (id: string, data: DealInput, userId: string) => call('update_deal', { id, data, userId });
export const deleteDeal = (id: string, userId: string) => call('delete_deal', { id, userId });
export const updateDealStage = (id: string, newStage: string, userId: string) =>
  call('update_deal_stage', { id, newStage, userId });
export const getPipelineSummary = () => call('get_pipeline_summary');

// Every field of a loaded deal, as an edit sends it back; those without a
// field in the edit dialog go back as loaded.
export function dealInput(d: Deal): DealInput {
  return {
    name: d.name,
    stage: d.stage,
    amount: d.amount,
    currency: d.currency,
    close_date: d.close_date,
    company_id: d.company_id,
    contact_id: d.contact_id,
    description: d.description,
    probability: d.probability,
  };
}
