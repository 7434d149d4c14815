import { useParams } from 'react-router';
import { companyRecords } from '../lib/recordKinds';
import { useDetailScreen } from '../lib/recordScreens';
import { optionalText } from '../lib/form';
import { formatStampShortDate } from '../lib/dates';
import { DetailLayout, DetailLine, PlaceholderTab } from '../components/DetailLayout';
import { ActivityFeed } from '../components/ActivityFeed';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { TextField } from '../components/FormField';

export function CompanyDetailPage() {
  const { id = '' } = useParams();
  const screen = useDetailScreen(companyRecords, id, '/companies');
  const { query, form, set } = screen;

  if (query.isLoading) return <p className="text-sm text-muted-foreground">Loading...</p>;
  const company = query.data;
  if (query.isError || !company) return <p className="text-sm text-muted-foreground">Company not found</p>;

  return (
    <DetailLayout
      title={company.name}
      subtitle={company.industry ? <p className="text-sm text-muted-foreground">{company.industry}</p> : null}
      onBack={screen.back}
      onEdit={() => screen.openEdit(company)}
      onDelete={screen.remove}
      deleting={screen.deleting}
      tabs={[
        { value: 'activity', label: 'Activity', content: <ActivityFeed entityType="company" entityId={company.id} limit={50} /> },
        { value: 'deals', label: 'Deals', content: <PlaceholderTab text="Deals linked to this company will appear here" /> },
        { value: 'contacts', label: 'Contacts', content: <PlaceholderTab text="Contacts linked to this company will appear here" /> },
      ]}
      details={
        <>
          {company.domain ? <DetailLine label="Domain:" value={company.domain} /> : null}
          {company.size ? <DetailLine label="Size:" value={company.size} /> : null}
          {company.city ? <DetailLine label="City:" value={company.city} /> : null}
          {company.address ? <DetailLine label="Address:" value={company.address} /> : null}
          <DetailLine label="Created:" value={formatStampShortDate(company.created_at)} />
        </>
      }
    >
      <Modal open={screen.editing} onOpenChange={screen.setEditing} title="Edit Company">
        <form onSubmit={screen.save} className="space-y-4">
          <TextField id="edit-name" label="Name" value={form.name} onChange={(v) => set('name', v)} />
          <TextField id="edit-domain" label="Domain" value={form.domain} onChange={(v) => set('domain', optionalText(v))} />
          <TextField id="edit-industry" label="Industry" value={form.industry} onChange={(v) => set('industry', optionalText(v))} />
          <TextField id="edit-size" label="Size" value={form.size} onChange={(v) => set('size', optionalText(v))} />
          <TextField id="edit-city" label="City" value={form.city} onChange={(v) => set('city', optionalText(v))} />
          <Button type="submit" className="w-full" disabled={screen.saving}>
            Save Changes
          </Button>
        </form>
      </Modal>
    </DetailLayout>
  );
}
