// Tests run in this order: a Windows user agent may also mention other systems.
export function deviceNameFromUserAgent(userAgent: string): string {
  if (userAgent.includes('Win')) return 'Windows PC';
  if (userAgent.includes('Mac')) return 'Mac';
  if (userAgent.includes('Linux')) return 'Linux PC';
  return 'Desktop';
}
