import type { ReactNode } from 'react';
import { ArrowLeft, Pencil, Trash2 } from 'lucide-react';
import { Button } from './ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from './ui/Card';
import { Tabs, type TabItem } from './ui/Tabs';

interface DetailLayoutProps {
  title: ReactNode;
  subtitle?: ReactNode;
  onBack: () => void;
  onEdit: () => void;
  onDelete: () => void;
  deleting?: boolean;
  tabs: TabItem[];
  details: ReactNode;
  children?: ReactNode;
}

export function DetailLayout({ title, subtitle, onBack, onEdit, onDelete, deleting, tabs, details, children }: DetailLayoutProps) {
  return (
    <div>
      <div className="mb-6 flex items-center gap-4">
        <Button variant="ghost" size="icon" aria-label="Back" onClick={onBack}>
          <ArrowLeft className="h-5 w-5" />
        </Button>
        <div className="min-w-0 flex-1">
          <h1 className="truncate text-2xl font-bold">{title}</h1>
          {subtitle}
        </div>
        <Button variant="outline" onClick={onEdit}>
          <Pencil className="h-4 w-4" />
          {' Edit'}
        </Button>
        <Button variant="destructive" size="icon" aria-label="Delete" disabled={deleting} onClick={onDelete}>
          <Trash2 className="h-4 w-4" />
        </Button>
      </div>
      <div className="grid gap-6 lg:grid-cols-3">
        <div className="lg:col-span-2">
          <Tabs items={tabs} defaultValue="activity" />
        </div>
        <Card className="self-start">
          <CardHeader>
            <CardTitle>Details</CardTitle>
          </CardHeader>
          <CardContent className="space-y-2 text-sm">{details}</CardContent>
        </Card>
      </div>
      {children}
    </div>
  );
}

export function DetailLine({ label, value }: { label: string; value: ReactNode }) {
  return (
    <p>
      <span className="text-muted-foreground">{label}</span> {value}
    </p>
  );
}

export function PlaceholderTab({ text }: { text: string }) {
  return <p className="py-6 text-center text-sm text-muted-foreground">{text}</p>;
}
