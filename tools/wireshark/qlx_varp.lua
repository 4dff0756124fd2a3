-- Wireshark dissector for the traffic captures of the qlx4xx_varp library
-- (BRQ_CAPTURE=FILE): pcapng files whose interfaces, one per service, have
-- the link type LINKTYPE_USER0 (147).
--
-- Every packet starts with the library's 16-byte capture header (all fields
-- least significant byte first):
--   0  u16 header length   2  u8 version   3  u8 direction (0 host to probe)
--   4  u32 message type    8  u32 peer     12 u32 message length
-- and then holds the message exactly as it crossed the adapter: the
-- client-connect handshake, or, on port 0, the sender's client id followed by
-- an RPC message (8-byte call or reply header, XDR data) or a data-channel
-- message (20-byte header, payload).
--
-- Install: copy this file into Wireshark's personal Lua plugins folder
-- (Help > About Wireshark > Folders), or load it for one run:
--   tshark -X lua_script:qlx_varp.lua -2 -r traffic.pcapng
-- (-2, two passes, lets a call show the frame of its reply.)

local qlx = Proto("qlx_varp", "qlx4xx_varp probe messages")

local directions = { [0] = "host to probe", [1] = "probe to host" }
local rpc_directions = { [1] = "call", [2] = "reply" }
local statuses = {
    [0] = "OK", [1] = "Bad object handle", [2] = "Bad method number",
    [3] = "Cannot decode arguments", [4] = "Cannot encode result",
    [5] = "Cannot encode arguments", [6] = "Cannot decode results",
    [7] = "Send to DSP failed", [8] = "Receive from DSP failed",
    [9] = "Receive timed out", [10] = "Bad reply received",
}
local function status_text(status)
    return statuses[status] or "Unknown status returned"
end

local f = {
    capture = ProtoField.none("qlx_varp.capture", "Capture header"),
    call = ProtoField.none("qlx_varp.call", "Call header"),
    reply = ProtoField.none("qlx_varp.reply", "Reply header"),
    channel = ProtoField.none("qlx_varp.channel", "Channel message header"),
    header_length = ProtoField.uint16("qlx_varp.header_length", "Capture header length"),
    version = ProtoField.uint8("qlx_varp.version", "Capture header version"),
    direction = ProtoField.uint8("qlx_varp.direction", "Direction", base.DEC, directions),
    type = ProtoField.uint32("qlx_varp.type", "Message type (port)", base.DEC_HEX),
    peer = ProtoField.uint32("qlx_varp.peer", "Peer", base.HEX),
    length = ProtoField.uint32("qlx_varp.length", "Message length"),
    client_id = ProtoField.uint32("qlx_varp.client_id", "Client id", base.HEX),

    handshake_request = ProtoField.uint32("qlx_varp.handshake.request",
                                          "VARP_CLIENT_CONNECT request", base.HEX),
    handshake_client_id = ProtoField.uint32("qlx_varp.handshake.client_id",
                                            "Assigned client id", base.HEX),

    rpc_direction = ProtoField.uint8("qlx_varp.rpc.direction", "RPC direction", base.DEC,
                                     rpc_directions),
    call_object = ProtoField.uint16("qlx_varp.call.object", "Object"),
    call_method = ProtoField.uint8("qlx_varp.call.method", "Method"),
    call_reply_port = ProtoField.uint16("qlx_varp.call.reply_port", "Reply port", base.HEX),
    call_sequence = ProtoField.uint16("qlx_varp.call.sequence", "Sequence"),
    reply_object = ProtoField.uint16("qlx_varp.reply.object", "Object"),
    reply_status = ProtoField.uint8("qlx_varp.reply.status", "Status", base.DEC, statuses),
    reply_status_text = ProtoField.string("qlx_varp.reply.status_text", "Status text"),
    reply_sequence = ProtoField.uint32("qlx_varp.reply.sequence", "Sequence"),
    reply_in = ProtoField.framenum("qlx_varp.reply_in", "Reply in frame", base.NONE,
                                   frametype.RESPONSE),
    call_in = ProtoField.framenum("qlx_varp.call_in", "Call in frame", base.NONE,
                                  frametype.REQUEST),
    round_trip = ProtoField.relative_time("qlx_varp.round_trip", "Round-trip time"),
    unknown_header = ProtoField.bytes("qlx_varp.rpc.unknown_header", "Header of unknown direction"),

    channel_kind = ProtoField.string("qlx_varp.channel.kind", "Channel message"),
    channel_data_length = ProtoField.uint16("qlx_varp.channel.data_length", "Payload length"),
    channel_marker = ProtoField.uint16("qlx_varp.channel.marker", "Marker", base.HEX),
    channel_word1 = ProtoField.uint32("qlx_varp.channel.word1", "Word 1", base.HEX),
    channel_word2 = ProtoField.uint32("qlx_varp.channel.word2", "Word 2", base.HEX),
    channel_word3 = ProtoField.uint32("qlx_varp.channel.word3", "Word 3", base.HEX),
    channel_spare = ProtoField.uint32("qlx_varp.channel.spare", "Spare", base.HEX),
    channel_flow = ProtoField.string("qlx_varp.channel.flow", "Flow"),
    channel_payload = ProtoField.bytes("qlx_varp.channel.payload", "Payload"),

    xdr = ProtoField.bytes("qlx_varp.xdr", "XDR data"),
    xdr_word = ProtoField.uint32("qlx_varp.xdr.word", "Word", base.HEX_DEC),
    xdr_string = ProtoField.string("qlx_varp.xdr.string", "Counted string"),
    xdr_rest = ProtoField.bytes("qlx_varp.xdr.rest", "Bytes after the last word"),
    malformed = ProtoField.string("qlx_varp.malformed", "Malformed"),
}
local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
qlx.fields = field_list

local interface_id = Field.new("frame.interface_id")

local HANDSHAKE_REQUEST = 0xECCCECCC
local CHANNEL_MARKER = 0xE0FF

-- Calls and replies meet by service, by who called and by sequence; the
-- first pass pairs them, later passes show the pairs.
local open_calls = {}   -- key -> { frame, time }
local reply_of = {}     -- call frame -> reply frame
local call_of = {}      -- reply frame -> { frame, time }
local frame_time = {}

function qlx.init()
    open_calls, reply_of, call_of, frame_time = {}, {}, {}, {}
end

local function call_key(interface, caller_is_host, sequence)
    return tostring(interface) .. (caller_is_host and ":h:" or ":p:") .. tostring(sequence)
end

local function nstime_of(seconds)
    local whole = math.floor(seconds)
    return NSTime.new(whole, math.floor((seconds - whole) * 1e9 + 0.5))
end

local function printable(tvb, offset, length)
    for i = 0, length - 1 do
        local c = tvb(offset + i, 1):uint()
        if c < 0x20 or c >= 0x7F then
            if c ~= 0x09 and c ~= 0x0A and c ~= 0x0D then return false end
        end
    end
    return true
end

-- XDR data as 32-bit words (most significant byte first), with a text view
-- wherever a length word is followed by that many printable bytes and zero
-- fill.
local function add_xdr(tree, tvb, offset)
    local size = tvb:len() - offset
    if size <= 0 then return end
    local xdr = tree:add(f.xdr, tvb(offset, size))
    local at = offset
    local finish = offset + size
    while finish - at >= 4 do
        local word = tvb(at, 4):uint()
        local padded = word + (4 - word % 4) % 4
        if word > 0 and word <= 0xFFFF and padded <= finish - at - 4 and printable(tvb, at + 4, word) then
            xdr:add(f.xdr_string, tvb(at, 4 + padded), tvb(at + 4, word):string())
            at = at + 4 + padded
        else
            xdr:add(f.xdr_word, tvb(at, 4))
            at = at + 4
        end
    end
    if at < finish then xdr:add(f.xdr_rest, tvb(at, finish - at)) end
end

local function add_call_links(tree, pinfo, key_interface, caller_is_host, sequence)
    local frame = pinfo.number
    if not pinfo.visited then
        open_calls[call_key(key_interface, caller_is_host, sequence)] = { frame = frame, time = pinfo.abs_ts }
    end
    local reply = reply_of[frame]
    if reply then tree:add(f.reply_in, reply) end
end

local function add_reply_links(tree, pinfo, key_interface, caller_is_host, sequence)
    local frame = pinfo.number
    if not pinfo.visited then
        local key = call_key(key_interface, caller_is_host, sequence)
        local call = open_calls[key]
        if call then
            open_calls[key] = nil
            reply_of[call.frame] = frame
            call_of[frame] = call
        end
    end
    local call = call_of[frame]
    if call then
        tree:add(f.call_in, call.frame)
        tree:add(f.round_trip, nstime_of(pinfo.abs_ts - call.time))
    end
end

local function dissect_rpc(tree, tvb, offset, pinfo, to_probe, interface)
    local size = tvb:len() - offset
    if size < 8 then
        tree:add(f.malformed, tvb(offset, size), "too short for an RPC header")
        return "RPC message cut short"
    end
    local direction = tvb(offset + 3, 1):uint()
    if direction == 1 then
        local call = tree:add(f.call, tvb(offset, 8))
        call:add_le(f.call_object, tvb(offset, 2))
        call:add(f.call_method, tvb(offset + 2, 1))
        call:add(f.rpc_direction, tvb(offset + 3, 1))
        call:add_le(f.call_reply_port, tvb(offset + 4, 2))
        call:add_le(f.call_sequence, tvb(offset + 6, 2))
        local sequence = tvb(offset + 6, 2):le_uint()
        add_call_links(call, pinfo, interface, to_probe, sequence)
        add_xdr(tree, tvb, offset + 8)
        return string.format("call object %d method %d, sequence %d",
                             tvb(offset, 2):le_uint(), tvb(offset + 2, 1):uint(), sequence)
    elseif direction == 2 then
        local reply = tree:add(f.reply, tvb(offset, 8))
        local status = tvb(offset + 2, 1):uint()
        reply:add_le(f.reply_object, tvb(offset, 2))
        reply:add(f.reply_status, tvb(offset + 2, 1))
        reply:add(f.reply_status_text, tvb(offset + 2, 1), status_text(status))
        reply:add(f.rpc_direction, tvb(offset + 3, 1))
        reply:add_le(f.reply_sequence, tvb(offset + 4, 4))
        local sequence = tvb(offset + 4, 4):le_uint()
        -- A reply from the probe answers a host call, and the other way round.
        add_reply_links(reply, pinfo, interface, not to_probe, sequence % 65536)
        add_xdr(tree, tvb, offset + 8)
        return string.format("reply status %d %s, sequence %d", status, status_text(status), sequence)
    end
    tree:add(f.rpc_direction, tvb(offset + 3, 1))
    tree:add(f.unknown_header, tvb(offset, 8))
    add_xdr(tree, tvb, offset + 8)
    return string.format("header with direction %d", direction)
end

local function dissect_channel(tree, tvb, offset)
    local size = tvb:len() - offset
    if size < 20 then
        tree:add(f.malformed, tvb(offset, size), "channel header cut short")
        return "channel message cut short"
    end
    local length = tvb(offset, 2):le_uint()
    local word1 = tvb(offset + 4, 4):le_uint()
    local word2 = tvb(offset + 8, 4):le_uint()
    local kind
    if length == 0 and word1 == 1 and size == 20 then
        kind = "flow control"
    elseif length == 0 and word1 == 5 and size == 20 then
        kind = "reset"
    else
        kind = "data"
    end
    local channel = tree:add(f.channel, tvb(offset, size))
    channel:append_text(": " .. kind)
    channel:add(f.channel_kind, tvb(offset, 20), kind)
    channel:add_le(f.channel_data_length, tvb(offset, 2))
    channel:add_le(f.channel_marker, tvb(offset + 2, 2))
    channel:add_le(f.channel_word1, tvb(offset + 4, 4))
    channel:add_le(f.channel_word2, tvb(offset + 8, 4))
    channel:add_le(f.channel_word3, tvb(offset + 12, 4))
    channel:add_le(f.channel_spare, tvb(offset + 16, 4))
    if kind == "flow control" then
        local flow = word2 == 0xFFFFFFFF and "on" or (word2 == 0 and "off" or string.format("0x%08x", word2))
        channel:add(f.channel_flow, tvb(offset + 8, 4), flow)
        return "channel flow control " .. flow
    elseif kind == "reset" then
        return "channel reset"
    end
    local payload = math.min(length, size - 20)
    if payload > 0 then channel:add(f.channel_payload, tvb(offset + 20, payload)) end
    return string.format("channel data, %d bytes", length)
end

function qlx.dissector(tvb, pinfo, root)
    pinfo.cols.protocol = "QLX_VARP"
    local tree = root:add(qlx, tvb())
    if tvb:len() < 16 then
        tree:add(f.malformed, tvb(), "no room for the capture header")
        return
    end
    local header_length = tvb(0, 2):le_uint()
    local capture = tree:add(f.capture, tvb(0, math.min(math.max(header_length, 16), tvb:len())))
    capture:add_le(f.header_length, tvb(0, 2))
    capture:add(f.version, tvb(2, 1))
    capture:add(f.direction, tvb(3, 1))
    capture:add_le(f.type, tvb(4, 4))
    capture:add_le(f.peer, tvb(8, 4))
    capture:add_le(f.length, tvb(12, 4))
    if header_length < 16 or header_length > tvb:len() then
        tree:add(f.malformed, tvb(0, 2), "capture header length " .. header_length)
        return
    end
    local to_probe = tvb(3, 1):uint() == 0
    local type = tvb(4, 4):le_uint()
    local offset = header_length
    local size = tvb:len() - offset
    local interface = interface_id()
    interface = interface and interface.value or 0
    pinfo.cols.src = to_probe and "host" or "probe"
    pinfo.cols.dst = to_probe and "probe" or "host"

    local info
    if to_probe and type == 0 and size == 4 and tvb(offset, 4):le_uint() == HANDSHAKE_REQUEST then
        tree:add_le(f.handshake_request, tvb(offset, 4))
        info = "VARP_CLIENT_CONNECT request"
    elseif not to_probe and type == 1 and size == 4 then
        tree:add_le(f.handshake_client_id, tvb(offset, 4))
        info = string.format("VARP_CLIENT_CONNECT answer, client id 0x%08x", tvb(offset, 4):le_uint())
    else
        if to_probe and type == 0 then
            if size < 4 then
                tree:add(f.malformed, tvb(offset, size), "too short for the client id")
                pinfo.cols.info = "message cut short"
                return
            end
            tree:add_le(f.client_id, tvb(offset, 4))
            offset = offset + 4
            size = size - 4
        end
        if size >= 4 and tvb(offset + 2, 2):le_uint() == CHANNEL_MARKER then
            info = dissect_channel(tree, tvb, offset)
        else
            info = dissect_rpc(tree, tvb, offset, pinfo, to_probe, interface)
        end
    end
    pinfo.cols.info = string.format("%s type %d: %s", to_probe and "host -> probe" or "probe -> host",
                                    type, info)
end

local encapsulation = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
DissectorTable.get("wtap_encap"):add(encapsulation, qlx)
