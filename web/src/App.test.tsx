import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import { installBridge, removeBridge, type Handler } from './test/bridge';
import { createQueryClient } from './lib/queryClient';
import { useSessionStore } from './stores/session';
import { App } from './App';

const user = { id: 'u1', username: 'ann', display_name: 'Ann', created_at: '', updated_at: '' };
const session = { id: 's1', user_id: 'u1', user, expires_at: '' };

// A device whose back end knows no account at start; every command that signs in answers the session.
function freshDevice(): Handler {
  return (cmd) => {
    switch (cmd) {
      case 'check_has_user':
        return false;
      case 'signup':
      case 'create_local_user_from_existing':
      case 'login':
        return session;
      case 'sync_now':
        return { pushed: 0, pulled: 0 };
      default:
        return cmd.startsWith('list_') || cmd === 'get_pipeline_summary' ? [] : null;
    }
  };
}

beforeEach(() => {
  localStorage.clear();
  useSessionStore.setState({ sessionId: null, user: null, isAuthenticated: false, accountExists: false });
});
afterEach(() => {
  cleanup();
  removeBridge();
  window.fetch = originalFetch;
});
const originalFetch = window.fetch;

function showApp(path: string) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter initialEntries={[path]}>
        <App />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('App, signing out in the page load that created the account', () => {
  it.each<[string, string, string]>([
    ['a new account', 'Create New Account', 'Create Account'],
    ['an account from another device', 'I Already Have an Account', 'Sign In'],
  ])('leads to the log-in screen after setting up %s', async (_what, choice, submit) => {
    installBridge(freshDevice());
    // The relay accepts the account check of the existing-account path.
    window.fetch = async () => new Response('{}', { status: 200 });
    showApp('/');
    await screen.findByText('Welcome to Tovrell');
    fireEvent.click(screen.getByText(choice));
    type('Username', 'ann');
    type('Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: submit }));
    await screen.findByRole('heading', { name: 'Dashboard' });

    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByText('Sign in to your account')).toBeTruthy();
    expect(screen.queryByText('Welcome to Tovrell')).toBeNull();
    expect(localStorage.getItem('sessionId')).toBeNull();
  });

  it('still shows the set-up screen when the account was made but the device set-up failed', async () => {
    installBridge((cmd, args) => {
      if (cmd === 'sync_register_device') throw 'Network error: refused';
      return freshDevice()(cmd, args);
    });
    showApp('/setup');
    fireEvent.click(await screen.findByText('Create New Account'));
    type('Username', 'ann');
    type('Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Create Account' }));
    expect(await screen.findByText('Network error: refused')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Create Account' })).toBeTruthy();
  });
});
