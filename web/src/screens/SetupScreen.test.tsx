import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { installBridge, removeBridge, type Handler } from '../test/bridge';
import { useSessionStore } from '../stores/session';
import { SetupScreen } from './SetupScreen';
import { LoginScreen } from './LoginScreen';

const user = { id: 'u1', username: 'ann', display_name: 'Ann', created_at: '', updated_at: '' };
const session = { id: 's1', user_id: 'u1', user: user, expires_at: '' };

beforeEach(() => {
  localStorage.clear();
  useSessionStore.setState({ sessionId: null, user: null, isAuthenticated: false });
});
afterEach(() => {
  cleanup();
  removeBridge();
});

function show(element: React.ReactElement, path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path={path} element={element} />
        <Route path="/" element={<p>home</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('SetupScreen, new account', () => {
  it('signs up with the user name as display name, sets up the device in order and signs in', async () => {
    const calls = installBridge((cmd) => (cmd === 'signup' ? session : cmd === 'sync_now' ? { pushed: 0 } : null));
    show(<SetupScreen />, '/setup');
    fireEvent.click(screen.getByText('Create New Account'));
    type('Username', 'ann');
    type('Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Create Account' }));
    await screen.findByText('home');
    expect(calls.map((c) => c.cmd)).toEqual(['signup', 'initialize_device', 'sync_set_credentials', 'sync_register_device', 'sync_now']);
    expect(calls[0].args).toEqual({ username: 'ann', password: 'pw', displayName: 'ann' });
    expect(calls[1].args.userId).toBe('u1');
    expect(typeof calls[1].args.deviceName).toBe('string');
    expect(calls[3].args).toEqual({ username: 'ann', password: 'pw', deviceName: calls[1].args.deviceName });
    expect(localStorage.getItem('sessionId')).toBe('s1');
    expect(useSessionStore.getState().user).toEqual({ id: 'u1', username: 'ann', display_name: 'Ann' });
    // Nothing but the session id is kept.
    expect(Object.keys(localStorage)).toEqual(['sessionId']);
  });

  it.each<[string, Handler, string]>([
    ['the back end refuses the sign-up', (cmd) => { if (cmd === 'signup') throw 'Username already taken'; return null; }, 'Username already taken'],
    ['the relay refuses the device', (cmd) => { if (cmd === 'signup') return session; if (cmd === 'sync_register_device') throw 'Network error: refused'; return null; }, 'Network error: refused'],
  ])('shows the error text when %s and keeps the form', async (_what, handler, text) => {
    installBridge(handler);
    show(<SetupScreen />, '/setup');
    fireEvent.click(screen.getByText('Create New Account'));
    type('Username', 'ann');
    type('Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Create Account' }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect((screen.getByLabelText('Username') as HTMLInputElement).value).toBe('ann');
    expect(localStorage.getItem('sessionId')).toBeNull();
  });

  it('goes back to the choice and clears the error', async () => {
    installBridge(() => {
      throw 'Invalid username';
    });
    show(<SetupScreen />, '/setup');
    fireEvent.click(screen.getByText('Create New Account'));
    type('Username', 'a');
    type('Password', 'b');
    fireEvent.click(screen.getByRole('button', { name: 'Create Account' }));
    await screen.findByText('Invalid username');
    fireEvent.click(screen.getByText('Back'));
    expect(screen.getByText('Welcome to Tovrell')).toBeTruthy();
    fireEvent.click(screen.getByText('Create New Account'));
    expect(screen.queryByText('Invalid username')).toBeNull();
  });
});

describe('LoginScreen', () => {
  it('signs in without waiting for the background sync', async () => {
    const calls = installBridge((cmd) => {
      if (cmd === 'login') return session;
      if (cmd === 'sync_set_credentials') throw 'Device not initialized: x';
      return null;
    });
    show(<LoginScreen />, '/login');
    type('Username', 'ann');
    type('Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    await screen.findByText('home');
    await waitFor(() => expect(calls.map((c) => c.cmd)).toEqual(['login', 'sync_set_credentials']));
    expect(localStorage.getItem('sessionId')).toBe('s1');
  });

  it('shows the back end text of a refused log-in', async () => {
    installBridge(() => {
      throw 'Invalid password';
    });
    show(<LoginScreen />, '/login');
    type('Username', 'ann');
    type('Password', 'nope');
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByText('Invalid password')).toBeTruthy();
    expect(useSessionStore.getState().isAuthenticated).toBe(false);
  });
});
