'''A stand-in for bluetoothd's Low Energy side, for the tests of the Low Energy client.

It serves org.bluez on the bus of DBUS_SYSTEM_BUS_ADDRESS the way BlueZ 5.66 does where it
matters to a GATT client, unkind parts included:
- Adapter1 "hci0" with one discovery session per D-Bus client: StartDiscovery while that
  client's session runs or is still stopping answers InProgress; StopDiscovery is answered only
  once the stop has completed, a little later; Discovering follows the sessions.
- Devices BlueZ already holds (cached, no RSSI) are in the object tree before any discovery.
  While a discovery runs, a printer in range is heard every advertising interval: a new device
  object appears with its RSSI, a held one gets its RSSI. When the last session ends the RSSI
  of every device is invalidated. A device that is neither paired nor connected is removed
  (InterfacesRemoved) once it has not been heard for the temporary timeout (30 s in BlueZ).
- Device1.Connect fails for a printer out of range; otherwise Connected becomes true, the GATT
  objects appear, ServicesResolved becomes true, and then Connect is answered. Disconnect, a link
  drop or a printer switched off take the GATT objects away again (the device is not paired).
- GattCharacteristic1.WriteValue is answered asynchronously, with or without response, and can
  be made late or refused; the "MTU" property exists while connected. Reads are counted (a
  client that reads the printer is caught).
- Alias falls back to the address with dashes when a device has no name.

The test steers it through org.pellora.LowEnergyStandIn on "/" and reads back what each printer
received. The stand-in runs under an executable name that answers --version as bluetoothd does,
because Qt Bluetooth picks its BlueZ back-end by that answer.
'''

import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.bluez'
PROPS = 'org.freedesktop.DBus.Properties'
OBJECT_MANAGER = 'org.freedesktop.DBus.ObjectManager'
ADAPTER = 'org.bluez.Adapter1'
DEVICE = 'org.bluez.Device1'
SERVICE = 'org.bluez.GattService1'
CHARACTERISTIC = 'org.bluez.GattCharacteristic1'
DESCRIPTOR = 'org.bluez.GattDescriptor1'
CONTROL = 'org.pellora.LowEnergyStandIn'

ADAPTER_PATH = '/org/bluez/hci0'
PRINTER_SERVICE = '49535343-fe7d-4ae5-8fa9-9fafd205e455'
PRINTER_CHARACTERISTIC = '49535343-8841-43f4-a8d4-ecbe34729bb3'
NOTIFY_CHARACTERISTIC = '49535343-1e4d-4bd9-ba61-23c647249616'
GAP_SERVICE = '00001800-0000-1000-8000-00805f9b34fb'
DEVICE_NAME = '00002a00-0000-1000-8000-00805f9b34fb'
CLIENT_CONFIGURATION = '00002902-0000-1000-8000-00805f9b34fb'

ADVERTISING_INTERVAL_MS = 100
STOP_DISCOVERY_MS = 150
CONNECT_MS = 30
FAILED_CONNECT_MS = 300

STATE = None


def error(name, text):
    return dbus.exceptions.DBusException(text, name='org.bluez.Error.' + name)


def now():
    return time.monotonic()


class Exported(dbus.service.Object):
    '''An object with properties per interface, announced through the object manager.'''

    def __init__(self, bus, path, interfaces):
        super().__init__(bus, path)
        self.path = path
        self.interfaces = interfaces  # {interface: {name: value}}

    def set(self, interface, changes, invalidated=()):
        values = self.interfaces[interface]
        values.update(changes)
        for name in invalidated:
            values.pop(name, None)
        self.PropertiesChanged(interface, dbus.Dictionary(changes, signature='sv'),
                               dbus.Array(invalidated, signature='s'))

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        values = self.interfaces.get(interface)
        if values is None or name not in values:
            raise dbus.exceptions.DBusException(
                'No such property ' + name, name='org.freedesktop.DBus.Error.InvalidArgs')
        return values[name]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.interfaces.get(interface, {}), signature='sv')

    @dbus.service.method(PROPS, in_signature='ssv')
    def Set(self, interface, name, value):
        if interface == ADAPTER and name == 'Powered':
            self.set(ADAPTER, {'Powered': dbus.Boolean(value)})
            return
        raise error('NotSupported', 'Not Supported')

    @dbus.service.signal(PROPS, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Root(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/')

    @dbus.service.method(OBJECT_MANAGER, out_signature='a{oa{sa{sv}}}')
    def GetManagedObjects(self):
        tree = {}
        for path, item in STATE.objects.items():
            tree[dbus.ObjectPath(path)] = {
                interface: dbus.Dictionary(values, signature='sv')
                for interface, values in item.interfaces.items()}
        return dbus.Dictionary(tree, signature='oa{sa{sv}}')

    @dbus.service.signal(OBJECT_MANAGER, signature='oa{sa{sv}}')
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature='oas')
    def InterfacesRemoved(self, path, interfaces):
        pass

    # The test's controls.

    @dbus.service.method(CONTROL)
    def Reset(self):
        STATE.reset()

    @dbus.service.method(CONTROL, in_signature='d')
    def SetTemporaryTimeout(self, seconds):
        STATE.temporary_timeout = float(seconds)

    @dbus.service.method(CONTROL, in_signature='ssiasbb')
    def AddPrinter(self, address, name, mtu, flags, in_range, held):
        '''A printer; `held`: BlueZ holds it already (cached, not temporary).'''
        printer = Printer(str(address), str(name), int(mtu), [str(f) for f in flags])
        printer.in_range = bool(in_range)
        STATE.printers[printer.address] = printer
        if held:
            STATE.add_device(printer, rssi=None, temporary=False)

    @dbus.service.method(CONTROL, in_signature='sb')
    def SetInRange(self, address, in_range):
        printer = STATE.printers[str(address)]
        printer.in_range = bool(in_range)
        if not in_range and printer.connected:
            STATE.drop_link(printer)

    @dbus.service.method(CONTROL, in_signature='sis')
    def SetWriteAnswer(self, address, index, answer):
        '''How the write with this index (from 0) is answered: "late:MS", "refuse", "drop".'''
        STATE.printers[str(address)].answers[int(index)] = str(answer)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='a(ddsayb)')
    def Writes(self, address):
        '''Every write: arrival and answer times (s), type, bytes, refused.'''
        return dbus.Array([
            dbus.Struct((w['arrived'], w.get('answered', -1.0), w['type'],
                         dbus.ByteArray(w['value']), w.get('refused', False)),
                          signature='ddsayb')
            for w in STATE.printers[str(address)].writes], signature='(ddsayb)')

    @dbus.service.method(CONTROL, in_signature='s', out_signature='a(ds)')
    def Events(self, address):
        '''What happened to the printer's link, with the time (s): "connected", "disconnected",
        "read".'''
        return dbus.Array([dbus.Struct((t, what), signature='ds')
                           for t, what in STATE.printers[str(address)].events],
                          signature='(ds)')

    @dbus.service.method(CONTROL, out_signature='i')
    def Sessions(self):
        '''How many discovery sessions are open (running or stopping).'''
        return len(STATE.adapter.sessions)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='b')
    def Held(self, address):
        return STATE.device_path(str(address)) in STATE.objects


class Adapter(Exported):
    def __init__(self, bus):
        super().__init__(bus, ADAPTER_PATH, {ADAPTER: {
            'Address': dbus.String('00:1A:7D:DA:71:13'),
            'AddressType': dbus.String('public'),
            'Name': dbus.String('stand-in'),
            'Alias': dbus.String('stand-in'),
            'Class': dbus.UInt32(0x6c010c),
            'Powered': dbus.Boolean(True),
            'Discoverable': dbus.Boolean(False),
            'DiscoverableTimeout': dbus.UInt32(180),
            'Pairable': dbus.Boolean(True),
            'PairableTimeout': dbus.UInt32(0),
            'Discovering': dbus.Boolean(False),
            'UUIDs': dbus.Array([], signature='s'),
            'Modalias': dbus.String('usb:v1D6Bp0246d0542'),
        }})
        # One session per client: bus name -> "running" or "stopping".
        self.sessions = {}

    def discovering(self):
        return any(state == 'running' for state in self.sessions.values())

    def update_discovering(self):
        running = self.discovering()
        if bool(self.interfaces[ADAPTER]['Discovering']) != running:
            self.set(ADAPTER, {'Discovering': dbus.Boolean(running)})
            if not running:
                STATE.discovery_ended()

    @dbus.service.method(ADAPTER, in_signature='a{sv}', sender_keyword='sender')
    def SetDiscoveryFilter(self, properties, sender=None):
        transport = str(properties.get('Transport', 'auto'))
        if transport not in ('auto', 'le', 'bredr'):
            raise error('InvalidArguments', 'Invalid arguments in method call')

    @dbus.service.method(ADAPTER, out_signature='as')
    def GetDiscoveryFilters(self):
        return ['UUIDs', 'RSSI', 'Pathloss', 'Transport', 'DuplicateData', 'Discoverable',
                'Pattern']

    @dbus.service.method(ADAPTER, sender_keyword='sender')
    def StartDiscovery(self, sender=None):
        if not self.interfaces[ADAPTER]['Powered']:
            raise error('NotReady', 'Resource Not Ready')
        if sender in self.sessions:
            raise error('InProgress', 'Operation already in progress')
        self.sessions[sender] = 'running'
        STATE.watch_client(sender)
        self.update_discovering()
        STATE.hear_printers()

    @dbus.service.method(ADAPTER, sender_keyword='sender', async_callbacks=('done', 'failed'))
    def StopDiscovery(self, sender=None, done=None, failed=None):
        state = self.sessions.get(sender)
        if state is None:
            failed(error('Failed', 'No discovery started'))
            return
        if state == 'stopping':
            failed(error('InProgress', 'Operation already in progress'))
            return
        self.sessions[sender] = 'stopping'

        def stopped():
            self.sessions.pop(sender, None)
            self.update_discovering()
            done()
            return False
        GLib.timeout_add(STOP_DISCOVERY_MS, stopped)

    @dbus.service.method(ADAPTER, in_signature='o')
    def RemoveDevice(self, path):
        device = STATE.objects.get(str(path))
        if device is None or not isinstance(device, Device):
            raise error('DoesNotExist', 'Does Not Exist')
        STATE.remove_device(device)


class Printer:
    '''A Low Energy label printer in the stand-in's world, whether BlueZ holds it or not.'''

    def __init__(self, address, name, mtu, flags):
        self.address = address
        self.name = name
        self.mtu = mtu
        self.flags = flags
        self.in_range = True
        self.connected = False
        self.answers = {}
        self.writes = []
        self.events = []


class Device(Exported):
    def __init__(self, bus, printer, rssi, temporary):
        path = STATE.device_path(printer.address)
        properties = {
            'Address': dbus.String(printer.address),
            'AddressType': dbus.String('public'),
            'Alias': dbus.String(printer.name or printer.address.replace(':', '-')),
            'Paired': dbus.Boolean(False),
            'Bonded': dbus.Boolean(False),
            'Trusted': dbus.Boolean(False),
            'Blocked': dbus.Boolean(False),
            'LegacyPairing': dbus.Boolean(False),
            'Connected': dbus.Boolean(False),
            'ServicesResolved': dbus.Boolean(False),
            'UUIDs': dbus.Array([PRINTER_SERVICE], signature='s'),
            'Adapter': dbus.ObjectPath(ADAPTER_PATH),
        }
        if printer.name:
            properties['Name'] = dbus.String(printer.name)
        if rssi is not None:
            properties['RSSI'] = dbus.Int16(rssi)
        super().__init__(bus, path, {DEVICE: properties})
        self.printer = printer
        self.temporary = temporary
        self.last_heard = now()
        self.gatt = []
        self.pending_connect = None

    @dbus.service.method(DEVICE, async_callbacks=('done', 'failed'))
    def Connect(self, done=None, failed=None):
        printer = self.printer
        if printer.connected:
            done()
            return
        if self.pending_connect is not None:
            failed(error('InProgress', 'In Progress'))
            return
        self.pending_connect = (done, failed)
        if not printer.in_range:
            def give_up():
                self.pending_connect = None
                failed(error('Failed', 'le-connection-abort-by-local'))
                return False
            GLib.timeout_add(FAILED_CONNECT_MS, give_up)
            return

        def connected():
            self.pending_connect = None
            if not printer.in_range or STATE.objects.get(self.path) is not self:
                failed(error('Failed', 'le-connection-abort-by-local'))
                return False
            printer.connected = True
            printer.events.append((now(), 'connected'))
            self.set(DEVICE, {'Connected': dbus.Boolean(True)})
            STATE.add_gatt(self)
            self.set(DEVICE, {'ServicesResolved': dbus.Boolean(True)})
            done()
            return False
        GLib.timeout_add(CONNECT_MS, connected)

    @dbus.service.method(DEVICE)
    def Disconnect(self):
        if self.pending_connect is not None:
            _, failed = self.pending_connect
            self.pending_connect = None
            failed(error('Failed', 'Operation aborted'))
        if self.printer.connected:
            STATE.drop_link(self.printer)

    @dbus.service.method(DEVICE)
    def Pair(self):
        raise error('Failed', 'Not supported by the stand-in')


class GattService(Exported):
    def __init__(self, bus, path, uuid, device_path):
        super().__init__(bus, path, {SERVICE: {
            'UUID': dbus.String(uuid),
            'Device': dbus.ObjectPath(device_path),
            'Primary': dbus.Boolean(True),
            'Includes': dbus.Array([], signature='o'),
        }})


class GattCharacteristic(Exported):
    def __init__(self, bus, path, uuid, service_path, flags, printer, mtu):
        super().__init__(bus, path, {CHARACTERISTIC: {
            'UUID': dbus.String(uuid),
            'Service': dbus.ObjectPath(service_path),
            'Flags': dbus.Array(flags, signature='s'),
            'MTU': dbus.UInt16(mtu),
            'NotifyAcquired': dbus.Boolean(False),
            'WriteAcquired': dbus.Boolean(False),
        }})
        self.printer = printer
        self.uuid = uuid

    @dbus.service.method(CHARACTERISTIC, in_signature='a{sv}', out_signature='ay')
    def ReadValue(self, options):
        self.printer.events.append((now(), 'read'))
        if 'read' not in self.interfaces[CHARACTERISTIC]['Flags']:
            raise error('NotPermitted', 'Read not permitted')
        return dbus.ByteArray(self.printer.name.encode())

    @dbus.service.method(CHARACTERISTIC, in_signature='aya{sv}',
                         async_callbacks=('done', 'failed'))
    def WriteValue(self, value, options, done=None, failed=None):
        printer = self.printer
        flags = self.interfaces[CHARACTERISTIC]['Flags']
        kind = str(options.get('type', 'request'))
        if not printer.connected:
            failed(error('Failed', 'Not connected'))
            return
        if kind == 'command' and 'write-without-response' not in flags:
            failed(error('NotSupported', 'Operation is not supported'))
            return
        if kind == 'request' and 'write' not in flags:
            failed(error('NotPermitted', 'Write not permitted'))
            return
        if len(value) > printer.mtu - 3:
            failed(error('InvalidValueLength', 'Invalid Length'))
            return
        record = {'arrived': now(), 'type': kind, 'value': bytes(value)}
        printer.writes.append(record)
        answer = printer.answers.get(len(printer.writes) - 1, '')
        delay = 0
        if answer.startswith('late:'):
            delay = int(answer.split(':', 1)[1])

        def answered():
            record['answered'] = now()
            if answer == 'refuse':
                record['refused'] = True
                failed(error('Failed', 'Failed'))
            elif answer == 'drop':
                record['refused'] = True
                STATE.drop_link(printer)
                failed(error('Failed', 'Not connected'))
            elif not printer.connected:
                record['refused'] = True
                failed(error('Failed', 'Not connected'))
            else:
                done()
            return False
        GLib.timeout_add(delay, answered)


class GattDescriptor(Exported):
    def __init__(self, bus, path, uuid, characteristic_path, printer):
        super().__init__(bus, path, {DESCRIPTOR: {
            'UUID': dbus.String(uuid),
            'Characteristic': dbus.ObjectPath(characteristic_path),
        }})
        self.printer = printer

    @dbus.service.method(DESCRIPTOR, in_signature='a{sv}', out_signature='ay')
    def ReadValue(self, options):
        self.printer.events.append((now(), 'read'))
        return dbus.ByteArray(b'\x00\x00')


class World:
    def __init__(self, bus):
        self.bus = bus
        self.root = Root(bus)
        self.objects = {}
        self.printers = {}
        self.watched = set()
        self.temporary_timeout = 30.0
        self.adapter = None
        self.reset()
        GLib.timeout_add(ADVERTISING_INTERVAL_MS, self.tick)

    def reset(self):
        for item in list(self.objects.values()):
            if isinstance(item, Device):
                self.remove_device(item)
        if self.adapter is None:
            self.adapter = Adapter(self.bus)
            self.objects[ADAPTER_PATH] = self.adapter
        self.adapter.sessions.clear()
        self.adapter.interfaces[ADAPTER]['Discovering'] = dbus.Boolean(False)
        self.adapter.interfaces[ADAPTER]['Powered'] = dbus.Boolean(True)
        self.printers = {}
        self.temporary_timeout = 30.0

    @staticmethod
    def device_path(address):
        return ADAPTER_PATH + '/dev_' + address.upper().replace(':', '_')

    def announce(self, item):
        self.objects[item.path] = item
        self.root.InterfacesAdded(dbus.ObjectPath(item.path), {
            interface: dbus.Dictionary(values, signature='sv')
            for interface, values in item.interfaces.items()})

    def withdraw(self, item):
        self.objects.pop(item.path, None)
        self.root.InterfacesRemoved(dbus.ObjectPath(item.path),
                                    dbus.Array(list(item.interfaces), signature='s'))
        item.remove_from_connection()

    def add_device(self, printer, rssi, temporary):
        device = Device(self.bus, printer, rssi, temporary)
        self.announce(device)
        return device

    def remove_device(self, device):
        if device.printer.connected:
            self.drop_link(device.printer)
        self.withdraw(device)

    def add_gatt(self, device):
        printer = device.printer
        base = device.path
        gap = GattService(self.bus, base + '/service0001', GAP_SERVICE, base)
        name = GattCharacteristic(self.bus, base + '/service0001/char0002', DEVICE_NAME,
                                  gap.path, ['read'], printer, printer.mtu)
        service = GattService(self.bus, base + '/service0010', PRINTER_SERVICE, base)
        notify = GattCharacteristic(self.bus, base + '/service0010/char0011',
                                    NOTIFY_CHARACTERISTIC, service.path, ['read', 'notify'],
                                    printer, printer.mtu)
        configuration = GattDescriptor(self.bus, base + '/service0010/char0011/desc0013',
                                       CLIENT_CONFIGURATION, notify.path, printer)
        write = GattCharacteristic(self.bus, base + '/service0010/char0014',
                                   PRINTER_CHARACTERISTIC, service.path, printer.flags, printer,
                                   printer.mtu)
        device.gatt = [gap, name, service, notify, configuration, write]
        for item in device.gatt:
            self.announce(item)

    def drop_link(self, printer):
        device = self.objects.get(self.device_path(printer.address))
        printer.connected = False
        printer.events.append((now(), 'disconnected'))
        if device is None:
            return
        for item in reversed(device.gatt):
            self.withdraw(item)
        device.gatt = []
        device.set(DEVICE, {'ServicesResolved': dbus.Boolean(False)})
        device.set(DEVICE, {'Connected': dbus.Boolean(False)})
        device.last_heard = now()

    def hear_printers(self):
        '''One advertising interval: every printer in range is heard while discovering.'''
        if not self.adapter.discovering():
            return
        for printer in self.printers.values():
            if not printer.in_range or printer.connected:
                continue
            rssi = -60 - len(printer.address) % 7
            device = self.objects.get(self.device_path(printer.address))
            if device is None:
                device = self.add_device(printer, rssi=rssi, temporary=True)
            elif 'RSSI' not in device.interfaces[DEVICE]:
                device.set(DEVICE, {'RSSI': dbus.Int16(rssi)})
            device.last_heard = now()

    def discovery_ended(self):
        for item in list(self.objects.values()):
            if isinstance(item, Device) and 'RSSI' in item.interfaces[DEVICE]:
                item.set(DEVICE, {}, ['RSSI'])

    def forget_unheard(self):
        limit = now() - self.temporary_timeout
        for item in list(self.objects.values()):
            if (isinstance(item, Device) and item.temporary and not item.printer.connected
                    and item.pending_connect is None and item.last_heard < limit):
                self.remove_device(item)

    def tick(self):
        self.hear_printers()
        self.forget_unheard()
        return True

    def watch_client(self, name):
        if name in self.watched:
            return
        self.watched.add(name)

        def owner_changed(owner):
            if owner:
                return
            self.watched.discard(name)
            if self.adapter.sessions.pop(name, None) is not None:
                self.adapter.update_discovering()
        self.bus.watch_name_owner(name, owner_changed)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(dbus.bus.BUS_SYSTEM)
    global STATE  # pylint: disable=global-statement
    STATE = World(bus)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print('ready', flush=True)
    loop = GLib.MainLoop()
    loop.run()
    del name


if __name__ == '__main__':
    sys.exit(main())
