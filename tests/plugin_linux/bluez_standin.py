'''BlueZ stand-in for the Linux Bluetooth tests.

python-dbusmock's bluez5 template (adapters, devices, discovery, agents, removal), with what it
lacks added here:
- ProfileManager1 that remembers registered profiles, and Device1.ConnectProfile that connects
  a Unix stream socket to the test's printer server (sending the device address as the first
  line) and hands that socket to the client's Profile1.NewConnection, as BlueZ hands over an
  RFCOMM socket;
- Device1.Pair that asks the registered agent what the device's pairing needs;
- org.pellora.BluezStandIn on "/": SetClient (the bus name of the program under test, whose
  agent and profiles are called), AddPrinter, DropLink (RequestDisconnection), SetReachable.
'''

import socket

import dbus

from dbusmock import mockobject
from dbusmock.templates import bluez5
# The template's own mock methods (AddAdapter, AddDevice, PairDevice, …) on "/": dbusmock takes a
# template's methods from the names its module holds.
from dbusmock.templates.bluez5 import (  # noqa: F401 pylint: disable=unused-import
    AddAdapter, AddDevice, BlockDevice, ConnectDevice, DisconnectDevice, PairDevice, RemoveAdapter,
    RemoveAdapterWithDevices)

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

STANDIN_IFACE = 'org.pellora.BluezStandIn'
DEVICE_IFACE = bluez5.DEVICE_IFACE
ADAPTER_IFACE = bluez5.ADAPTER_IFACE
PRINTER_CLASS = 0x040680  # imaging: printer


def bluez_error(name, text):
    return dbus.exceptions.DBusException(text, name='org.bluez.Error.' + name)


def register_profile(manager, path, uuid, options):
    if str(options.get('Role', '')) != 'client':
        raise bluez_error('InvalidArguments', 'Invalid arguments in method call')
    if str(uuid).lower() in manager.profiles:
        raise bluez_error('AlreadyExists', 'Already Exists')
    manager.profiles[str(uuid).lower()] = str(path)


def unregister_profile(manager, path):
    for uuid, registered in list(manager.profiles.items()):
        if registered == str(path):
            del manager.profiles[uuid]
            return
    raise bluez_error('DoesNotExist', 'Does Not Exist')


def adapter_of(device):
    return mockobject.objects[str(device.props[DEVICE_IFACE]['Adapter'])]


def set_paired(device, paired):
    device.paired = paired
    device.UpdateProperties(DEVICE_IFACE, {'Paired': dbus.Boolean(paired, variant_level=1)})


def pair(device):
    if device.paired:
        raise bluez_error('AlreadyExists', 'Already Exists')
    if not adapter_of(device).props[ADAPTER_IFACE]['Powered']:
        raise bluez_error('NotReady', 'Resource Not Ready')
    if not device.reachable:
        raise bluez_error('ConnectionAttemptFailed', 'Page Timeout')
    standin = mockobject.objects['/']
    agent_path = mockobject.objects['/org/bluez'].default_agent
    mode = device.pairing
    if mode != 'none':
        if agent_path is None or standin.client is None:
            raise bluez_error('AuthenticationRejected', 'Authentication Rejected')
        agent = dbus.Interface(device.connection.get_object(standin.client, agent_path),
                               'org.bluez.Agent1')
        path = dbus.ObjectPath(device.path)
        kind, _, secret = mode.partition(':')
        try:
            if kind == 'pin':
                if str(agent.RequestPinCode(path, timeout=60)) != secret:
                    raise bluez_error('AuthenticationFailed', 'Authentication Failed')
            elif kind == 'passkey':
                if int(agent.RequestPasskey(path, timeout=60)) != int(secret):
                    raise bluez_error('AuthenticationFailed', 'Authentication Failed')
            elif kind == 'confirm':
                agent.RequestConfirmation(path, dbus.UInt32(int(secret)), timeout=60)
            elif kind == 'authorize':
                agent.RequestAuthorization(path, timeout=60)
        except dbus.exceptions.DBusException as error:
            if error.get_dbus_name().startswith('org.bluez.Error.Authentication'):
                raise
            if error.get_dbus_name() == 'org.bluez.Error.Canceled':
                raise bluez_error('AuthenticationCanceled', 'Authentication Canceled')
            raise bluez_error('AuthenticationRejected', 'Authentication Rejected')
    set_paired(device, True)


def connect_profile(device, uuid):
    standin = mockobject.objects['/']
    manager = mockobject.objects['/org/bluez']
    if not adapter_of(device).props[ADAPTER_IFACE]['Powered']:
        raise bluez_error('NotReady', 'Resource Not Ready')
    uuid = str(uuid).lower()
    if uuid not in [str(u).lower() for u in device.props[DEVICE_IFACE]['UUIDs']]:
        raise bluez_error('Failed', 'Protocol not available')
    if uuid not in manager.profiles or standin.client is None:
        raise bluez_error('NotAvailable', 'Operation currently not available')
    if not device.reachable:
        raise bluez_error('Failed', 'Host is down')
    stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        stream.connect(standin.printer_socket)
        stream.sendall((str(device.props[DEVICE_IFACE]['Address']) + '\n').encode())
        profile = device.connection.get_object(standin.client, manager.profiles[uuid])
        profile.NewConnection(dbus.ObjectPath(device.path), dbus.types.UnixFd(stream),
                              dbus.Dictionary({}, signature='sv'),
                              dbus_interface='org.bluez.Profile1', timeout=10)
    finally:
        stream.close()
    device.UpdateProperties(DEVICE_IFACE, {'Connected': dbus.Boolean(True, variant_level=1)})


def set_client(standin, name):
    standin.client = str(name)


def add_printer(standin, adapter, address, name, pairing, paired):
    path = bluez5.AddDevice(standin, adapter, address, name)
    device = mockobject.objects[path]
    device.props[DEVICE_IFACE]['Class'] = dbus.UInt32(PRINTER_CLASS, variant_level=1)
    device.props[DEVICE_IFACE]['UUIDs'] = dbus.Array([bluez_serial_port()], signature='s',
                                                     variant_level=1)
    device.pairing = str(pairing)
    device.reachable = True
    device.AddMethods(DEVICE_IFACE, [
        ('Pair', '', '', pair),
        ('ConnectProfile', 's', '', connect_profile),
    ])
    if paired:
        set_paired(device, True)
    return path


def bluez_serial_port():
    return '00001101-0000-1000-8000-00805f9b34fb'


def device_at(address):
    for path, obj in mockobject.objects.items():
        props = getattr(obj, 'props', {}).get(DEVICE_IFACE)
        if props is not None and str(props['Address']).upper() == str(address).upper():
            return obj
    raise dbus.exceptions.DBusException('No device ' + str(address),
                                        name=STANDIN_IFACE + '.NoSuchDevice')


def drop_link(standin, address):
    device = device_at(address)
    manager = mockobject.objects['/org/bluez']
    for path in manager.profiles.values():
        profile = device.connection.get_object(standin.client, path)
        profile.RequestDisconnection(dbus.ObjectPath(device.path),
                                     dbus_interface='org.bluez.Profile1', timeout=10)


def set_reachable(_standin, address, reachable):
    device_at(address).reachable = bool(reachable)


def load(mock, parameters):
    bluez5.load(mock, parameters)
    manager = mockobject.objects['/org/bluez']
    manager.profiles = {}
    manager.AddMethods(bluez5.PROFILE_MANAGER_IFACE, [
        ('RegisterProfile', 'osa{sv}', '', register_profile),
        ('UnregisterProfile', 'o', '', unregister_profile),
    ])
    mock.printer_socket = str(parameters.get('printer_socket', ''))
    mock.client = None
    mock.AddMethods(STANDIN_IFACE, [
        ('SetClient', 's', '', set_client),
        ('AddPrinter', 'ssssb', 's', add_printer),
        ('DropLink', 's', '', drop_link),
        ('SetReachable', 'sb', '', set_reachable),
    ])
