import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router';
import { failureText } from '../lib/relay';
import { sessionUser } from '../lib/auth';
import { login } from '../lib/api/auth';
import { syncNow, syncSetCredentials } from '../lib/api/sync';
import { useSessionStore } from '../stores/session';
import { Button } from '../components/ui/Button';
import { Card } from '../components/ui/Card';
import { TextField } from '../components/FormField';

export function LoginScreen() {
  const navigate = useNavigate();
  const setSession = useSessionStore((s) => s.setSession);
  // The password stays in this component's state only.
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError('');
    try {
      const reply = await login(username, password);
      setSession(reply.id, sessionUser(reply));
      try {
        await syncSetCredentials(username, password);
        syncNow().catch(() => undefined);
      } catch {
        // The local log-in stands even when the relay settings cannot be stored.
      }
      navigate('/');
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex min-h-full items-center justify-center p-4">
      <Card className="w-full max-w-sm p-8">
        <form onSubmit={submit} className="space-y-4">
          <div className="text-center">
            <h1 className="text-2xl font-bold">Tovrell</h1>
            <p className="mt-1 text-sm text-muted-foreground">Sign in to your account</p>
          </div>
          <TextField id="login-username" label="Username"
          required autoComplete="username" value={username} onChange={setUsername} />
          <TextField
            id="login-password"
            label="Password"
          required
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={setPassword}
          />
          {error !== '' && <p className="text-sm text-destructive">{error}</p>}
          <Button type="submit" className="w-full" disabled={busy}>
            {busy ? 'Signing in...' : 'Sign In'}
          </Button>
        </form>
      </Card>
    </div>
  );
}
