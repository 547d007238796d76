'''BlueZ stand-in for the Linux Bluetooth tests.

python-dbusmock's bluez5 template (adapters, devices, agents), with what it lacks added here so
that the stand-in behaves as bluetoothd 5.66 does (adapter.c, device.c, profile.c, agent.c),
unkind parts included:
- ProfileManager1 that remembers registered profiles, and Device1.ConnectProfile that connects
  a Unix stream socket to the test's printer server (sending the device address as the first
  line) and hands that socket to the client's Profile1.NewConnection, as BlueZ hands over an
  RFCOMM socket. Like bluetoothd it keeps its own copy of the stream: the link stays up until
  Device1.DisconnectProfile (which first asks the client's Profile1.RequestDisconnection), the
  printer hanging up, or the client leaving the bus. A ConnectProfile while the link is up
  answers success and hands over nothing.
- Discovery: one session per D-Bus client. StartDiscovery from a client that has one is refused
  (InProgress), StopDiscovery without one fails, and StopDiscovery answers only a little later,
  as the adapter's stop completes; until then the client's session still exists. A session ends
  when its client leaves the bus. Starting discovery finds again, after a moment, the devices in
  reach that BlueZ does not hold.
- Names: a device that never told its name has no Name, and its Alias is its address with
  dashes; a name resolved later arrives in PropertiesChanged (Name and Alias).
- Adapter1.RemoveDevice forgets the device (pairing included) and drops its links; it comes back,
  unpaired, only when a discovery sees it again.
- Device1.Pair asks the registered agent what the device's pairing needs, without blocking the
  stand-in: Device1.CancelPairing cancels it (and the agent's open request with Agent1.Cancel),
  and a device may give up on its own.
- org.pellora.BluezStandIn on "/": SetClient (the bus name of the program under test, whose
  agent and profiles are called), AddPrinter, ForgetDevice, SetName, DropLink (another program
  disconnects the serial profile), SetReachable, RefuseTrust (Trusted cannot be set),
  RefuseDisconnect (the next DisconnectProfile is refused as busy), OpenLinks, AgentPath,
  DiscoveryRefusals (how many StartDiscovery were refused as in progress).
'''

import socket

import dbus
import dbus.lowlevel
from gi.repository import GLib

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
AGENT_IFACE = 'org.bluez.Agent1'
PROFILE_IFACE = 'org.bluez.Profile1'
PRINTER_CLASS = 0x040680  # imaging: printer
# How long the adapter takes to stop discovering, and a discovery to find a device in reach.
STOP_DELAY_MS = 40
FIND_DELAY_MS = 100
# The pause between the key presses of a device on which the user types a shown passkey, and how
# long a device waits for the user before it gives up.
KEYPRESS_MS = 100
GIVE_UP_MS = 300


def bluez_error(name, text):
    return dbus.exceptions.DBusException(text, name='org.bluez.Error.' + name)


def standin():
    return mockobject.objects['/']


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


def address_of(device):
    return str(device.props[DEVICE_IFACE]['Address']).upper()


def neighbour_of(device):
    return standin().neighbours[address_of(device)]


def set_device_props(device, changes):
    device.UpdateProperties(DEVICE_IFACE, changes)


def set_paired(device, paired):
    device.paired = paired
    set_device_props(device, {'Paired': dbus.Boolean(paired, variant_level=1)})


# --- devices -----------------------------------------------------------------------------------

def device_path(adapter, address):
    return '/org/bluez/' + adapter + '/dev_' + address.replace(':', '_').upper()


def make_device(adapter, address):
    '''Creates BlueZ's object for a device in reach, as a discovery or a restart finds it.'''
    neighbour = standin().neighbours[address]
    path = device_path(adapter, address)
    properties = {
        'Address': dbus.String(address, variant_level=1),
        'AddressType': dbus.String('public', variant_level=1),
        # Without a name of its own, BlueZ's Alias is the address with dashes.
        'Alias': dbus.String(neighbour['name'] or address.replace(':', '-'), variant_level=1),
        'Class': dbus.UInt32(PRINTER_CLASS, variant_level=1),
        'Icon': dbus.String('printer', variant_level=1),
        'UUIDs': dbus.Array([bluez_serial_port()], signature='s', variant_level=1),
        'Paired': dbus.Boolean(False, variant_level=1),
        'Connected': dbus.Boolean(False, variant_level=1),
        'Trusted': dbus.Boolean(False, variant_level=1),
        'Blocked': dbus.Boolean(False, variant_level=1),
        'LegacyPairing': dbus.Boolean(neighbour['pairing'].startswith('pin'), variant_level=1),
        'Adapter': dbus.ObjectPath('/org/bluez/' + adapter, variant_level=1),
        'RSSI': dbus.Int16(-79, variant_level=1),
        'ServicesResolved': dbus.Boolean(False, variant_level=1),
    }
    if neighbour['name']:
        properties['Name'] = dbus.String(neighbour['name'], variant_level=1)
    standin().AddObject(path, DEVICE_IFACE, properties, [
        ('CancelPairing', '', '', cancel_pairing),
        ('ConnectProfile', 's', '', connect_profile),
        ('DisconnectProfile', 's', '', disconnect_profile),
    ])
    device = mockobject.objects[path]
    device.paired = False
    device.links = {}
    device.pairing = None
    standin().EmitSignal(bluez5.OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(path), {DEVICE_IFACE: properties}])
    return device


def forget(adapter_obj, path):
    '''What RemoveDevice does: links dropped, pairing and object gone.'''
    device = mockobject.objects.get(path)
    if device is None or DEVICE_IFACE not in getattr(device, 'props', {}):
        raise bluez_error('DoesNotExist', 'Does Not Exist')
    for uuid in list(getattr(device, 'links', {})):
        close_link(device, uuid)
    if getattr(device, 'pairing', None) is not None:
        device.pairing['cancelled'] = True
    adapter_obj.RemoveObject(path)
    standin().EmitSignal(bluez5.OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas', [
        dbus.ObjectPath(path), [DEVICE_IFACE]])


def find_in_reach(adapter):
    '''A discovery finds the devices in reach that BlueZ does not hold.'''
    for address, neighbour in list(standin().neighbours.items()):
        if neighbour['adapter'] != adapter or not neighbour['reachable']:
            continue
        if device_path(adapter, address) not in mockobject.objects:
            make_device(adapter, address)
    return False


# --- discovery ---------------------------------------------------------------------------------

def set_discovering(adapter_obj, on):
    adapter_obj.props[ADAPTER_IFACE]['Discovering'] = dbus.Boolean(on, variant_level=1)
    adapter_obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        ADAPTER_IFACE, {'Discovering': dbus.Boolean(on, variant_level=1)}, []])


def start_discovery(connection, message, adapter_obj, adapter):
    sessions = standin().sessions
    sender = message.get_sender()
    if sender in sessions:
        # A client has one session; one whose stop is still completing has it too.
        standin().refusals += 1
        return error_reply(connection, message, 'InProgress', 'Operation already in progress')
    if not adapter_obj.props[ADAPTER_IFACE]['Powered']:
        return error_reply(connection, message, 'NotReady', 'Resource Not Ready')
    first = not sessions
    sessions[sender] = {'adapter': adapter, 'stopping': False}
    if first:
        set_discovering(adapter_obj, True)
    GLib.timeout_add(FIND_DELAY_MS, find_in_reach, adapter)
    connection.send_message(dbus.lowlevel.MethodReturnMessage(message))
    return True


def stop_discovery(connection, message, adapter_obj):
    sessions = standin().sessions
    sender = message.get_sender()
    session = sessions.get(sender)
    if session is None:
        return error_reply(connection, message, 'Failed', 'No discovery started')
    if session['stopping']:
        return error_reply(connection, message, 'InProgress', 'Operation already in progress')
    session['stopping'] = True

    def stopped():
        if sessions.get(sender) is session:
            del sessions[sender]
            if not sessions:
                set_discovering(adapter_obj, False)
        connection.send_message(dbus.lowlevel.MethodReturnMessage(message))
        return False
    GLib.timeout_add(STOP_DELAY_MS, stopped)
    return True


def error_reply(connection, message, name, text):
    connection.send_message(dbus.lowlevel.ErrorMessage(message, 'org.bluez.Error.' + name, text))
    return True


# --- pairing -----------------------------------------------------------------------------------

def agent_of_client():
    agent_path = mockobject.objects['/org/bluez'].default_agent
    if agent_path is None or standin().client is None:
        return None
    return dbus.Interface(standin().connection.get_object(standin().client, agent_path,
                                                          introspect=False), AGENT_IFACE)


def start_pair(connection, message, device):
    '''Device1.Pair, answered when the ceremony ends (BlueZ does not block meanwhile).'''
    neighbour = neighbour_of(device)
    if device.paired:
        return error_reply(connection, message, 'AlreadyExists', 'Already Exists')
    if device.pairing is not None:
        return error_reply(connection, message, 'InProgress', 'In Progress')
    if not adapter_of(device).props[ADAPTER_IFACE]['Powered']:
        return error_reply(connection, message, 'NotReady', 'Resource Not Ready')
    if not neighbour['reachable']:
        return error_reply(connection, message, 'ConnectionAttemptFailed', 'Page Timeout')
    pairing = {'message': message, 'connection': connection, 'cancelled': False,
               'open': False, 'timer': 0}
    device.pairing = pairing
    kind, _, secret = neighbour['pairing'].partition(':')
    path = dbus.ObjectPath(device.path)

    def finish(error=None):
        if device.pairing is not pairing:
            return
        device.pairing = None
        if pairing['timer']:
            GLib.source_remove(pairing['timer'])
        if error is None:
            if device.path in mockobject.objects:
                set_paired(device, True)
            connection.send_message(dbus.lowlevel.MethodReturnMessage(message))
        else:
            if pairing['open']:
                # The agent's question is withdrawn.
                agent = agent_of_client()
                if agent is not None:
                    agent.Cancel(ignore_reply=True)
            connection.send_message(dbus.lowlevel.ErrorMessage(
                message, 'org.bluez.Error.' + error[0], error[1]))

    pairing['finish'] = finish

    def refused(err):
        pairing['open'] = False
        name = err.get_dbus_name()
        if name == 'org.bluez.Error.Canceled':
            finish(('AuthenticationCanceled', 'Authentication Canceled'))
        else:
            finish(('AuthenticationRejected', 'Authentication Rejected'))

    def check(expected, convert):
        def answered(*value):
            pairing['open'] = False
            if expected is None:
                finish()
                return
            given = convert(value[0]) if value else None
            if given is None:
                # agent.c refuses an answer of the wrong length before the device sees it.
                finish(('AuthenticationRejected', 'Authentication Rejected'))
            elif given != expected:
                finish(('AuthenticationFailed', 'Authentication Failed'))
            else:
                finish()
        return answered

    def pin_text(value):
        text = str(value)
        return text if 1 <= len(text) <= 16 else None

    if kind == 'none':
        GLib.idle_add(lambda: finish() and False)
        return True
    agent = agent_of_client()
    if agent is None:
        finish(('AuthenticationRejected', 'Authentication Rejected'))
        return True
    pairing['open'] = True
    ask = {'reply_handler': None, 'error_handler': refused, 'timeout': 60}
    if kind == 'pin':
        ask['reply_handler'] = check(secret, pin_text)
        agent.RequestPinCode(path, **ask)
    elif kind == 'passkey':
        ask['reply_handler'] = check(int(secret), int)
        agent.RequestPasskey(path, **ask)
    elif kind == 'confirm':
        ask['reply_handler'] = check(None, None)
        agent.RequestConfirmation(path, dbus.UInt32(int(secret)), **ask)
    elif kind == 'authorize':
        ask['reply_handler'] = check(None, None)
        agent.RequestAuthorization(path, **ask)
    elif kind == 'displaypin':
        # The agent shows the PIN; the device's user types it once the agent has answered.
        ask['reply_handler'] = check(None, None)
        agent.DisplayPinCode(path, secret, **ask)
    elif kind == 'displaypasskey':
        # BlueZ does not wait on DisplayPasskey: it shows the passkey, then each key typed on the
        # device, and the pairing ends when the sixth key is in.
        pairing['open'] = False
        typed = [0]

        def key():
            if device.pairing is not pairing:
                return False
            agent.DisplayPasskey(path, dbus.UInt32(int(secret)), dbus.UInt16(typed[0]),
                                 ignore_reply=True)
            typed[0] += 1
            if typed[0] > 6:
                finish()
                return False
            return True
        key()
        pairing['timer'] = GLib.timeout_add(KEYPRESS_MS, key)
    elif kind == 'givesup':
        # The device asks for a confirmation and gives up before the user answers.
        ask['reply_handler'] = check(None, None)
        agent.RequestConfirmation(path, dbus.UInt32(int(secret)), **ask)

        def give_up():
            pairing['timer'] = 0
            finish(('AuthenticationTimeout', 'Authentication Timeout'))
            return False
        pairing['timer'] = GLib.timeout_add(GIVE_UP_MS, give_up)
    return True


def cancel_pairing(device):
    pairing = device.pairing
    if pairing is None:
        raise bluez_error('DoesNotExist', 'Does Not Exist')
    pairing['finish'](('AuthenticationCanceled', 'Authentication Canceled'))


# --- serial links ------------------------------------------------------------------------------

def close_link(device, uuid):
    link = device.links.pop(uuid, None)
    if link is None:
        return
    stream, watch = link
    if watch:
        GLib.source_remove(watch)
    stream.close()
    if not device.links and device.path in mockobject.objects:
        set_device_props(device, {'Connected': dbus.Boolean(False, variant_level=1)})


def connect_profile(device, uuid):
    manager = mockobject.objects['/org/bluez']
    if not adapter_of(device).props[ADAPTER_IFACE]['Powered']:
        raise bluez_error('NotReady', 'Resource Not Ready')
    uuid = str(uuid).lower()
    if uuid not in [str(u).lower() for u in device.props[DEVICE_IFACE]['UUIDs']]:
        raise bluez_error('Failed', 'Protocol not available')
    if uuid not in manager.profiles or standin().client is None:
        raise bluez_error('NotAvailable', 'Operation currently not available')
    if uuid in device.links:
        # btd_service_connect on a connected service: nothing to do, and nothing handed over.
        return
    if not neighbour_of(device)['reachable']:
        raise bluez_error('Failed', 'Host is down')
    stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        stream.connect(standin().printer_socket)
        stream.sendall((address_of(device) + '\n').encode())
        profile = device.connection.get_object(standin().client, manager.profiles[uuid])
        profile.NewConnection(dbus.ObjectPath(device.path), dbus.types.UnixFd(stream),
                              dbus.Dictionary({}, signature='sv'),
                              dbus_interface=PROFILE_IFACE, timeout=10)
    except BaseException:
        stream.close()
        raise

    def hung_up(_fd, _condition):
        # The printer ended the link: bluetoothd drops its copy too.
        if device.links.get(uuid, (None,))[0] is stream:
            device.links[uuid] = (stream, 0)
            close_link(device, uuid)
        return False
    watch = GLib.io_add_watch(stream.fileno(), GLib.IO_HUP | GLib.IO_ERR, hung_up)
    device.links[uuid] = (stream, watch)
    set_device_props(device, {'Connected': dbus.Boolean(True, variant_level=1)})


def release_link(device, uuid):
    '''Asks the profile's owner to let go, then drops bluetoothd's copy, as profile.c does.'''
    manager = mockobject.objects['/org/bluez']
    path = manager.profiles.get(uuid)
    if path is not None and standin().client is not None:
        try:
            device.connection.get_object(standin().client, path, introspect=False) \
                .RequestDisconnection(dbus.ObjectPath(device.path), dbus_interface=PROFILE_IFACE,
                                      timeout=10)
        except dbus.exceptions.DBusException:
            pass  # bluetoothd disconnects whatever the profile answers
    close_link(device, uuid)


def disconnect_profile(device, uuid):
    uuid = str(uuid).lower()
    if uuid not in device.links:
        raise bluez_error('NotConnected', 'Not Connected')
    neighbour = neighbour_of(device)
    if neighbour.get('busy_disconnects', 0) > 0:
        # profile.c answers -EBUSY while the connection has a request pending.
        neighbour['busy_disconnects'] -= 1
        raise bluez_error('InProgress', 'Operation already in progress')
    release_link(device, uuid)


def client_left(name, _old, new):
    '''A client leaving the bus loses its discovery session and its profiles' links.'''
    if new or name != standin().client:
        standin().sessions.pop(str(name), None)
        return
    standin().sessions.pop(str(name), None)
    for obj in list(mockobject.objects.values()):
        for uuid in list(getattr(obj, 'links', {})):
            close_link(obj, uuid)


# --- the message filter: calls that answer later or need the caller ----------------------------

def bluez_filter(connection, message):
    if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    interface, member, path = message.get_interface(), message.get_member(), message.get_path()
    obj = mockobject.objects.get(path)
    if obj is None:
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    try:
        if interface == ADAPTER_IFACE and ADAPTER_IFACE in obj.props:
            adapter = path.rsplit('/', 1)[-1]
            if member == 'StartDiscovery':
                start_discovery(connection, message, obj, adapter)
                return dbus.lowlevel.HANDLER_RESULT_HANDLED
            if member == 'StopDiscovery':
                stop_discovery(connection, message, obj)
                return dbus.lowlevel.HANDLER_RESULT_HANDLED
            if member == 'RemoveDevice':
                forget(obj, str(message.get_args_list()[0]))
                connection.send_message(dbus.lowlevel.MethodReturnMessage(message))
                return dbus.lowlevel.HANDLER_RESULT_HANDLED
        if (interface == dbus.PROPERTIES_IFACE and member == 'Set' and hasattr(obj, 'links')
                and [str(a) for a in message.get_args_list()[:2]] == [DEVICE_IFACE, 'Trusted']
                and neighbour_of(obj).get('trust_refused')):
            return error_reply(connection, message, 'Failed', 'Operation failed')
        if interface == DEVICE_IFACE and member == 'Pair' and hasattr(obj, 'links'):
            start_pair(connection, message, obj)
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
    except dbus.exceptions.DBusException as error:
        connection.send_message(dbus.lowlevel.ErrorMessage(message, error.get_dbus_name(),
                                                           error.get_dbus_message()))
        return dbus.lowlevel.HANDLER_RESULT_HANDLED
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


# --- org.pellora.BluezStandIn ------------------------------------------------------------------

def set_client(mock, name):
    mock.client = str(name)


def add_printer(mock, adapter, address, name, pairing, paired):
    address = str(address).upper()
    mock.neighbours[address] = {'adapter': str(adapter), 'name': str(name),
                                'pairing': str(pairing), 'reachable': True}
    device = make_device(str(adapter), address)
    if paired:
        set_paired(device, True)
    return device.path


def bluez_serial_port():
    return '00001101-0000-1000-8000-00805f9b34fb'


def device_at(address):
    for obj in list(mockobject.objects.values()):
        props = getattr(obj, 'props', {}).get(DEVICE_IFACE)
        if props is not None and str(props['Address']).upper() == str(address).upper():
            return obj
    raise dbus.exceptions.DBusException('No device ' + str(address),
                                        name=STANDIN_IFACE + '.NoSuchDevice')


def forget_device(_mock, address):
    '''As if bluetoothd had restarted: the device is in reach but BlueZ holds no object for it.'''
    device = device_at(address)
    forget(adapter_of(device), device.path)


def set_name(mock, address, name):
    '''The device's name is resolved: Name and Alias change together, as device.c emits them.'''
    mock.neighbours[str(address).upper()]['name'] = str(name)
    device = device_at(address)
    # A device that had no name has no Name property until now.
    device.props[DEVICE_IFACE].setdefault('Name', dbus.String(name, variant_level=1))
    set_device_props(device, {'Name': dbus.String(name, variant_level=1),
                                          'Alias': dbus.String(name, variant_level=1)})


def drop_link(_mock, address):
    device = device_at(address)
    for uuid in list(device.links):
        release_link(device, uuid)


def refuse_disconnect(mock, address):
    mock.neighbours[str(address).upper()]['busy_disconnects'] = 1


def refuse_trust(mock, address):
    mock.neighbours[str(address).upper()]['trust_refused'] = True


def set_reachable(mock, address, reachable):
    mock.neighbours[str(address).upper()]['reachable'] = bool(reachable)


def open_links(_mock, address):
    try:
        return dbus.Int32(len(device_at(address).links))
    except dbus.exceptions.DBusException:
        return dbus.Int32(0)


def discovery_refusals(mock):
    return dbus.Int32(mock.refusals)


def agent_path(_mock):
    return mockobject.objects['/org/bluez'].default_agent or ''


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
    mock.neighbours = {}
    mock.sessions = {}
    mock.refusals = 0
    mock.AddMethods(STANDIN_IFACE, [
        ('SetClient', 's', '', set_client),
        ('AddPrinter', 'ssssb', 's', add_printer),
        ('ForgetDevice', 's', '', forget_device),
        ('SetName', 'ss', '', set_name),
        ('DropLink', 's', '', drop_link),
        ('SetReachable', 'sb', '', set_reachable),
        ('RefuseTrust', 's', '', refuse_trust),
        ('RefuseDisconnect', 's', '', refuse_disconnect),
        ('OpenLinks', 's', 'i', open_links),
        ('AgentPath', '', 's', agent_path),
        ('DiscoveryRefusals', '', 'i', discovery_refusals),
    ])
    mock.connection.add_message_filter(bluez_filter)
    mock.connection.add_signal_receiver(client_left, 'NameOwnerChanged', 'org.freedesktop.DBus',
                                        'org.freedesktop.DBus', '/org/freedesktop/DBus')
