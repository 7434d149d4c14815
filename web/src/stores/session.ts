import { create } from 'zustand';

const STORAGE_KEY = 'sessionId';

export interface SessionUser {
  id: string;
  username: string;
  display_name: string;
}

interface SessionState {
  sessionId: string | null;
  user: SessionUser | null;
  isAuthenticated: boolean;
  // An account exists on this device: read at start, and true from the first session on, so that
  // signing out after a sign-up leads to the log-in screen.
  accountExists: boolean;
  setAccountExists: (exists: boolean) => void;
  setSession: (sessionId: string, user: SessionUser) => void;
  clearSession: () => void;
}

function storedSessionId(): string | null {
  try {
    return window.localStorage.getItem(STORAGE_KEY);
  } catch {
    return null;
  }
}

export const useSessionStore = create<SessionState>((set) => ({
  sessionId: storedSessionId(),
  user: null,
  isAuthenticated: false,
  accountExists: false,
  setAccountExists: (exists) => set({ accountExists: exists }),
  setSession: (sessionId, user) => {
    window.localStorage.setItem(STORAGE_KEY, sessionId);
    set({
      sessionId,
      user: { id: user.id, username: user.username, display_name: user.display_name },
      isAuthenticated: true,
      accountExists: true,
    });
  },
  clearSession: () => {
    window.localStorage.removeItem(STORAGE_KEY);
    set({ sessionId: null, user: null, isAuthenticated: false });
  },
}));

// The acting user sent with every record change; empty when nobody is signed in.
export function currentUserId(): string {
  return useSessionStore.getState().user?.id ?? '';
}
