import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router';
import { ArrowLeft, Layers, LoaderCircle, LogIn, Plus } from 'lucide-react';
import { failureText, relayBaseUrl, verifyRelayAccount } from '../lib/relay';
import { sessionUser, setUpDevice } from '../lib/auth';
import { createLocalUserFromExisting, signup } from '../lib/api/auth';
import { useSessionStore } from '../stores/session';
import { Button } from '../components/ui/Button';
import { Card } from '../components/ui/Card';
import { TextField } from '../components/FormField';

type Mode = 'choose' | 'create' | 'existing';

function BackLink({ onBack }: { onBack: () => void }) {
  return (
    <button type="button" onClick={onBack} className="mb-4 inline-flex items-center text-sm text-muted-foreground hover:text-gray-900">
      <ArrowLeft className="h-4 w-4" />
      {' Back'}
    </button>
  );
}

export function SetupScreen() {
  const navigate = useNavigate();
  const setSession = useSessionStore((s) => s.setSession);
  const [mode, setMode] = useState<Mode>('choose');
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState('');
  const [error, setError] = useState('');
  // Passwords stay in this component's state only.
  const [createForm, setCreateForm] = useState({ displayName: '', username: '', password: '' });
  const [existingForm, setExistingForm] = useState({ username: '', password: '' });

  const back = () => {
    setMode('choose');
    setError('');
  };

  const run = async (steps: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await steps();
    } catch (failure) {
      setError(failureText(failure));
      setProgress('');
    } finally {
      setBusy(false);
    }
  };

  const submitCreate = (e: FormEvent) => {
    e.preventDefault();
    const { displayName, username, password } = createForm;
    if (username === '' || password === '') return;
    void run(async () => {
      setProgress('Creating account...');
      const reply = await signup(username, password, displayName === '' ? username : displayName);
      setProgress('Setting up encryption & sync...');
      await setUpDevice(reply.user_id, username, password);
      setSession(reply.id, sessionUser(reply));
      navigate('/');
    });
  };

  const submitExisting = (e: FormEvent) => {
    e.preventDefault();
    const { username, password } = existingForm;
    if (username === '' || password === '') return;
    void run(async () => {
      setProgress('Verifying credentials...');
      await verifyRelayAccount(relayBaseUrl(), username, password);
      setProgress('Setting up local account...');
      const reply = await createLocalUserFromExisting(username, password, username);
      setProgress('Setting up encryption & syncing data...');
      await setUpDevice(reply.user_id, username, password);
      setSession(reply.id, sessionUser(reply));
      navigate('/');
    });
  };

  let body;
  if (busy) {
    body = (
      <div className="flex flex-col items-center gap-4 py-8">
        <LoaderCircle className="h-8 w-8 animate-spin text-brand-500" />
        <p className="text-sm text-muted-foreground">{progress === '' ? 'Setting up...' : progress}</p>
      </div>
    );
  } else if (mode === 'choose') {
    body = (
      <div className="flex flex-col items-center text-center">
        <div className="mb-4 rounded-xl bg-brand-50 p-3">
          <Layers className="h-8 w-8 text-brand-500" />
        </div>
        <h1 className="text-2xl font-bold">Welcome to Tovrell</h1>
        <p className="mb-6 mt-1 text-sm text-muted-foreground">How would you like to get started?</p>
        <button
          type="button"
          onClick={() => setMode('create')}
          className="mb-3 flex w-full items-center gap-3 rounded-lg bg-primary px-4 py-3 text-left text-white hover:bg-brand-700"
        >
          <Plus className="h-5 w-5 shrink-0" />
          <span>
            <span className="block font-medium">Create New Account</span>
            <span className="block text-xs opacity-80">First time using Tovrell</span>
          </span>
        </button>
        <button
          type="button"
          onClick={() => setMode('existing')}
          className="flex w-full items-center gap-3 rounded-lg border border-surface-border px-4 py-3 text-left hover:bg-surface-secondary"
        >
          <LogIn className="h-5 w-5 shrink-0" />
          <span>
            <span className="block font-medium">I Already Have an Account</span>
            <span className="block text-xs text-muted-foreground">Sign in and sync from another device</span>
          </span>
        </button>
      </div>
    );
  } else if (mode === 'create') {
    body = (
      <form onSubmit={submitCreate} className="space-y-4">
        <BackLink onBack={back} />
        <div>
          <h1 className="text-2xl font-bold">Create Account</h1>
          <p className="mt-1 text-sm text-muted-foreground">Your account syncs across all your devices automatically.</p>
        </div>
        <TextField
          id="setup-display-name"
          label="Display Name"
          placeholder="Jane Smith"
          value={createForm.displayName}
          onChange={(v) => setCreateForm((f) => ({ ...f, displayName: v }))}
        />
        <TextField
          id="setup-username"
          label="Username"
          required
          placeholder="janesmith"
          autoComplete="username"
          value={createForm.username}
          onChange={(v) => setCreateForm((f) => ({ ...f, username: v }))}
        />
        <TextField
          id="setup-password"
          label="Password"
          required
          type="password"
          autoComplete="new-password"
          value={createForm.password}
          onChange={(v) => setCreateForm((f) => ({ ...f, password: v }))}
        />
        {error !== '' && <p className="text-sm text-destructive">{error}</p>}
        <Button type="submit" className="w-full">
          Create Account
        </Button>
      </form>
    );
  } else {
    body = (
      <form onSubmit={submitExisting} className="space-y-4">
        <BackLink onBack={back} />
        <div>
          <h1 className="text-2xl font-bold">Sign In</h1>
          <p className="mt-1 text-sm text-muted-foreground">Enter your credentials. Your data will sync automatically.</p>
        </div>
        <TextField
          id="existing-username"
          label="Username"
          required
          autoComplete="username"
          value={existingForm.username}
          onChange={(v) => setExistingForm((f) => ({ ...f, username: v }))}
        />
        <TextField
          id="existing-password"
          label="Password"
          required
          type="password"
          autoComplete="current-password"
          value={existingForm.password}
          onChange={(v) => setExistingForm((f) => ({ ...f, password: v }))}
        />
        {error !== '' && <p className="text-sm text-destructive">{error}</p>}
        <Button type="submit" className="w-full">
          <LogIn className="h-4 w-4" />
          {' Sign In'}
        </Button>
      </form>
    );
  }

  return (
    <div className="flex min-h-full items-center justify-center p-4">
      <Card className="w-full max-w-md p-8">{body}</Card>
    </div>
  );
}
