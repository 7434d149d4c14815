import { Building2, Handshake, SquareCheckBig, Users, type LucideIcon } from 'lucide-react';
import { listOf, useCompanyList, useContactList, useDealList, usePipelineSummary, useTaskList } from '../lib/queries';
import type { PipelineStage } from '../lib/api/deals';
import { findStage, OPEN_STAGES } from '../lib/vocab';
import { groupDigits } from '../lib/format';
import { countText } from '../lib/listCounts';
import { Card, CardContent, CardHeader, CardTitle } from '../components/ui/Card';
import { ActivityFeed } from '../components/ActivityFeed';

function CountCard({ label, icon: Icon, count }: { label: string; icon: LucideIcon; count: string }) {
  return (
    <Card className="p-4">
      <div className="flex items-center justify-between">
        <span className="text-sm text-muted-foreground">{label}</span>
        <Icon className="h-5 w-5 text-muted-foreground" />
      </div>
      <div className="mt-2 text-3xl font-bold">{count}</div>
    </Card>
  );
}

export function pipelineLines(summary: PipelineStage[]) {
  return OPEN_STAGES.map((stage) => {
    const row = summary.find((r) => r.stage === stage);
    return {
      stage,
      label: findStage(stage)?.label ?? stage,
      count: row ? row.count : 0,
      total: row && typeof row.total_amount === 'number' ? row.total_amount : 0,
    };
  });
}

export function DashboardPage() {
  const contacts = listOf(useContactList('').data);
  const companies = listOf(useCompanyList('').data);
  const deals = listOf(useDealList().data);
  const openTasks = listOf(useTaskList('todo').data);
  const summary = listOf(usePipelineSummary().data);
  const activeDeals = deals.filter((d) => d.stage !== 'won' && d.stage !== 'lost').length;

  return (
    <div>
      <h1 className="mb-6 text-2xl font-bold">Dashboard</h1>
      <div className="mb-6 grid grid-cols-2 gap-4 lg:grid-cols-4">
        <CountCard label="Contacts" icon={Users} count={countText(contacts)} />
        <CountCard label="Companies" icon={Building2} count={countText(companies)} />
        <CountCard label="Active Deals" icon={Handshake} count={countText(deals, activeDeals)} />
        <CountCard label="Open Tasks" icon={SquareCheckBig} count={countText(openTasks)} />
      </div>
      <div className="grid gap-4 lg:grid-cols-2">
        <Card>
          <CardHeader>
            <CardTitle>Pipeline</CardTitle>
          </CardHeader>
          <CardContent>
            {summary.length === 0 ? (
              <p className="text-sm text-muted-foreground">No deals yet</p>
            ) : (
              <ul className="space-y-2">
                {pipelineLines(summary).map((line) => (
                  <li key={line.stage} className="flex items-center justify-between text-sm">
                    <span>
                      {line.label} <span className="text-muted-foreground">{`${line.count} deals`}</span>
                    </span>
                    <span className="font-medium">{`$${groupDigits(line.total)}`}</span>
                  </li>
                ))}
              </ul>
            )}
          </CardContent>
        </Card>
        <Card>
          <CardHeader>
            <CardTitle>Recent Activity</CardTitle>
          </CardHeader>
          <CardContent>
            <ActivityFeed limit={10} />
          </CardContent>
        </Card>
      </div>
    </div>
  );
}
