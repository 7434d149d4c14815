import { listOf, useActivityList } from '../lib/queries';
import { activityLabel } from '../lib/vocab';
import { activityDetailsText } from '../lib/activityDetails';
import { relativeTime } from '../lib/dates';

interface ActivityFeedProps {
  entityType?: string;
  entityId?: string;
  limit?: number;
}

export function ActivityFeed({ entityType, entityId, limit = 50 }: ActivityFeedProps) {
  const activities = listOf(useActivityList(entityType ?? null, entityId ?? null, limit).data);

  if (activities.length === 0) {
    return <p className="py-6 text-center text-sm text-muted-foreground">No activity yet</p>;
  }

  return (
    <div className="h-80 overflow-y-auto pr-2">
      <ul className="space-y-3">
        {activities.map((activity) => (
          <li key={activity.id} className="flex gap-3">
            <span className="mt-1.5 h-2 w-2 shrink-0 rounded-full bg-brand-500" />
            <div className="min-w-0 text-sm">
              <p>
                <span className="font-medium">{activityLabel(activity.action)}</span>{' '}
                <span className="text-muted-foreground">{activity.entity_type}</span>
                {activity.entity_name ? (
                  <>
                    {' '}
                    <span className="font-medium">{activity.entity_name}</span>
                  </>
                ) : null}
                {activityDetailsText(activity.details)}
              </p>
              <p className="text-xs text-muted-foreground">{relativeTime(activity.created_at)}</p>
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
