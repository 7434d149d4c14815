import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { checkHasUser, validateSession } from './lib/api/auth';
import { useSessionStore } from './stores/session';
import { SetupScreen } from './screens/SetupScreen';
import { LoginScreen } from './screens/LoginScreen';
import { AppLayout } from './layout/AppLayout';
import { DashboardPage } from './screens/DashboardPage';
import { ContactsPage } from './screens/ContactsPage';
import { ContactDetailPage } from './screens/ContactDetailPage';
import { CompaniesPage } from './screens/CompaniesPage';
import { CompanyDetailPage } from './screens/CompanyDetailPage';
import { DealsPage } from './screens/DealsPage';
import { DealDetailPage } from './screens/DealDetailPage';
import { TasksPage } from './screens/TasksPage';
import { NotesPage } from './screens/NotesPage';
import { CalendarPage } from './screens/CalendarPage';
import { SettingsPage } from './screens/SettingsPage';
import { SyncPage } from './screens/SyncPage';

function RequireSession({ children }: { children: ReactNode }) {
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  if (!isAuthenticated) return <Navigate to="/login" replace />;
  return <>{children}</>;
}

// Runs once per page load: does an account exist, and is the stored session
// still good? Any failure just leaves the page signed out.
async function startSequence(): Promise<void> {
  try {
    const exists = (await checkHasUser()) === true;
    const { sessionId, setSession, setAccountExists } = useSessionStore.getState();
    setAccountExists(exists);
    if (sessionId) {
      const user = await validateSession(sessionId);
      setSession(sessionId, { id: user.id, username: user.username, display_name: user.display_name });
    }
  } catch {
    // Signed out; a stored id stays where it is.
  }
}

export function App() {
  const [ready, setReady] = useState(false);
  const started = useRef(false);
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  const hasUser = useSessionStore((s) => s.accountExists);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void startSequence().then(() => setReady(true));
  }, []);

  if (!ready) {
    return <div className="flex h-full items-center justify-center text-muted-foreground">Loading...</div>;
  }

  return (
    <Routes>
      <Route path="/setup" element={hasUser ? <Navigate to="/login" replace /> : <SetupScreen />} />
      <Route
        path="/login"
        element={
          isAuthenticated ? <Navigate to="/" replace /> : hasUser ? <LoginScreen /> : <Navigate to="/setup" replace />
        }
      />
      <Route
        element={
          <RequireSession>
            <AppLayout />
          </RequireSession>
        }
      >
        <Route path="/" element={<DashboardPage />} />
        <Route path="/contacts" element={<ContactsPage />} />
        <Route path="/contacts/:id" element={<ContactDetailPage />} />
        <Route path="/companies" element={<CompaniesPage />} />
        <Route path="/companies/:id" element={<CompanyDetailPage />} />
        <Route path="/deals" element={<DealsPage />} />
        <Route path="/deals/:id" element={<DealDetailPage />} />
        <Route path="/tasks" element={<TasksPage />} />
        <Route path="/notes" element={<NotesPage />} />
        <Route path="/calendar" element={<CalendarPage />} />
        <Route path="/settings" element={<SettingsPage />} />
        <Route path="/settings/sync" element={<SyncPage />} />
      </Route>
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
