// Accounts and sessions.
import { call } from './commands';

export interface User {
  id: string;
  username: string;
  display_name: string;
  created_at: string;
  updated_at: string;
}

export interface AuthSession {
  id: string;
  user_id: string;
  user: User;
  expires_at: string;
}

export const checkHasUser = () => call('check_has_user');

export const signup = (username: string, password: string, displayName: string) =>
  call('signup', { username, password, displayName });

export const login = (username: string, password: string) => call('login', { username, password });

// Logs in when the name exists on this device, otherwise creates the account.
export const createLocalUserFromExisting = (username: string, password: string, displayName: string) =>
  call('create_local_user_from_existing', { username, password, displayName });

export const validateSession = (sessionId: string) => call('validate_session', { sessionId });

export const logout = (sessionId: string) => call('logout', { sessionId });
