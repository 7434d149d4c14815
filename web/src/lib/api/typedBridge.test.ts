// The bridge's types are part of its contract: `tsc -b` (run by the build)
// checks this file, and each `@ts-expect-error` below fails the build once the
// line under it compiles, that is once the mistake it shows is accepted.
import { afterEach, describe, expect, it } from 'vitest';
import { installBridge, removeBridge } from '../../test/bridge';
import { failureText } from '../relay';
import { withField } from '../form';
import { call } from './commands';
import { CommandError } from './invoke';
import { login } from './auth';
import { contactInput, createContact, type Contact, type ContactInput } from './contacts';
import { dealInput, type Deal, type DealInput } from './deals';
import { deleteEvent } from './events';

afterEach(removeBridge);

describe('form fields', () => {
  it('set only the keys of the record input, with their own kinds', () => {
    const form: ContactInput = { first_name: 'Ann', last_name: 'Lee' };
    expect(withField(form, 'email', 'ann@example.com')).toEqual({ first_name: 'Ann', last_name: 'Lee', email: 'ann@example.com' });
    expect(form).toEqual({ first_name: 'Ann', last_name: 'Lee' });

    const deal: DealInput = { name: 'Big' };
    expect(withField(deal, 'amount', null)).toEqual({ name: 'Big', amount: null });

    // @ts-expect-error a key the back end does not read
    withField(form, 'frist_name', 'Ann');
    // @ts-expect-error a number where the back end reads text
    withField(form, 'email', 3);
    // @ts-expect-error a required text cannot be emptied to null
    withField(form, 'first_name', null);
    // @ts-expect-error text where the back end reads a number
    withField(deal, 'amount', '12');
  });

  it('go back on an edit as loaded, every one of them', () => {
    const contact: Contact = {
      id: 'c1',
      first_name: 'Ann',
      last_name: 'Lee',
      email: null,
      phone: '1',
      job_title: null,
      city: 'Oslo',
      created_by: 'u1',
      created_at: 't',
      updated_at: 't',
    };
    expect(contactInput(contact)).toEqual({ first_name: 'Ann', last_name: 'Lee', email: null, phone: '1', job_title: null, city: 'Oslo' });
    const deal = { name: 'D', stage: 'lead', amount: 5, currency: 'USD', close_date: null, company_id: 'co', contact_id: null, description: 'x', probability: 40 } as const;
    expect(dealInput({ ...deal, id: 'd', created_by: 'u', created_at: 't', updated_at: 't', company_name: 'Co', contact_name: null } satisfies Deal)).toEqual(deal);
  });
});

describe('commands', () => {
  it('are sent with the argument keys the back end reads', async () => {
    const calls = installBridge((cmd) => (cmd === 'create_contact' ? { id: 'c1' } : null));
    await createContact({ first_name: 'Ann', last_name: 'Lee' }, 'u1');
    await deleteEvent('e1');
    await call('sync_now');
    expect(calls).toEqual([
      { cmd: 'create_contact', args: { data: { first_name: 'Ann', last_name: 'Lee' }, userId: 'u1' } },
      { cmd: 'delete_event', args: { id: 'e1' } },
      { cmd: 'sync_now', args: {} },
    ]);

    // Never run: each line is here for the compiler to refuse.
    const mistakes = [
      // @ts-expect-error a command the back end does not register
      () => call('delete_contacts', { id: 'c1', userId: 'u1' }),
      // @ts-expect-error the acting user is required
      () => call('delete_contact', { id: 'c1' }),
      // @ts-expect-error a misspelt argument key
      () => call('update_deal_stage', { id: 'd1', stage: 'won', userId: 'u1' }),
      // @ts-expect-error a mode the back end refuses
      () => call('sync_set_mode', { mode: 'sometimes' }),
      // @ts-expect-error a contact's fields where a deal's go
      () => call('create_deal', { data: { first_name: 'Ann', last_name: 'Lee' }, userId: 'u1' }),
    ];
    void mistakes;
  });

  it('reject with an Error whose message the screens show as the back end wrote it', async () => {
    installBridge(() => {
      throw 'Invalid password';
    });
    const failure: unknown = await login('ann', 'nope').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toBeInstanceOf(Error);
    expect(failureText(failure)).toBe('Invalid password');
    // Failures the page raises itself keep their "Error: " form.
    expect(failureText(new Error('Server error: 500'))).toBe('Error: Server error: 500');
  });
});
