import { useSessionStore } from '../stores/session';
import { Card, CardContent, CardHeader, CardTitle } from '../components/ui/Card';

export function SettingsPage() {
  const user = useSessionStore((s) => s.user);
  return (
    <div className="max-w-3xl space-y-6">
      <h1 className="text-2xl font-bold">Settings</h1>
      <Card>
        <CardHeader>
          <CardTitle>Account</CardTitle>
        </CardHeader>
        <CardContent className="space-y-2 text-sm">
          <p>
            <span className="text-muted-foreground">Display Name:</span> {user?.display_name ?? ''}
          </p>
          <p>
            <span className="text-muted-foreground">Username:</span> {user?.username ?? ''}
          </p>
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>About</CardTitle>
        </CardHeader>
        <CardContent className="space-y-1 text-sm">
          <p className="font-medium">Tovrell v0.1.0</p>
          <p className="text-muted-foreground">A native desktop CRM that keeps your contacts, deals and tasks on your own machine.</p>
          <p className="text-muted-foreground">Data stored locally in SQLite.</p>
        </CardContent>
      </Card>
    </div>
  );
}
