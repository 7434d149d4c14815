// This device's identity keys.
import { call } from './commands';

export interface DeviceInfo {
  device_id: string;
  device_name: string;
  identity_public_key: string;
  registration_id: number;
  created_at: string;
}

export interface PreKeyBundle {
  device_id: string;
  registration_id: number;
  identity_key: string;
  signed_pre_key_id: number;
  signed_pre_key_public: string;
  signed_pre_key_signature: string;
  one_time_pre_keys: { id: number; public_key: string }[];
}

export const initializeDevice = (deviceName: string, userId: string) => call('initialize_device', { deviceName, userId });
// Null until the device has an identity.
export const getDeviceInfo = () => call('get_device_info');
export const getPreKeyBundle = () => call('get_pre_key_bundle');
