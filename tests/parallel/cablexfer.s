; Parallel cable transfer with a 1541: sends a drive routine with M-W and
; starts it with M-E on the command channel, then moves 256 bytes to the
; drive (CIA 2 port B, PC strobe -> CB1, drive reads PA with CA2 pulse ->
; FLAG) and 256 bytes back (drive writes PA -> FLAG, C64 reads PB -> PC
; -> CB1). The drive keeps what it got at $0600 and sends it back EOR $FF;
; the C64 stores the answer at $C000 and sets $C100 = $5A. $C101 non-zero
; picks the 1570/1571 routine (CIA port B at $4001, FLAG and PC).
        .segment "CODE"
        .word   link, 10
        .byte   $9e, "2061", 0
link:   .word   0

setlfs  = $ffba
setnam  = $ffbd
open    = $ffc0
chkout  = $ffc9
chrout  = $ffd2
clrchn  = $ffcc
dd_pb   = $dd01
dd_ddrb = $dd03
dd_icr  = $dd0d

start:  lda     $c101
        beq     pick
        ldx     #drive_end - drive_code - 1
copy:   lda     drive71,x
        sta     drive_code,x
        dex
        bpl     copy
pick:   lda     #0
        jsr     setnam
        lda     #15
        ldx     #8
        ldy     #15
        jsr     setlfs
        jsr     open
        ldx     #0                              ; offset into the routine
chunk:  stx     $fb
        lda     #$57                            ; W
        jsr     mcmd
        lda     $fb
        clc
        adc     #<drive_org
        jsr     chrout
        lda     #>drive_org
        jsr     chrout
        lda     #32
        jsr     chrout
        ldx     $fb
        ldy     #32
wr:     lda     drive_code,x
        jsr     chrout
        inx
        dey
        bne     wr
        stx     $fb
        jsr     clrchn
        ldx     $fb
        cpx     #(drive_end - drive_code + 31) & $e0
        bcc     chunk
        lda     #$45                            ; E
        jsr     mcmd
        lda     #<drive_org
        jsr     chrout
        lda     #>drive_org
        jsr     chrout
        jsr     clrchn

        sei
        lda     #$ff
        sta     dd_ddrb
        lda     dd_icr                          ; forget old flags
        ldy     #0
send:   tya
        asl
        asl
        asl
        sty     $fc
        sec
        sbc     $fc                             ; y * 7
        clc
        adc     #3
        sta     dd_pb                           ; PC strobe to the drive
w1:     lda     dd_icr
        and     #$10
        beq     w1                              ; the drive took it
        iny
        bne     send
        lda     #0
        sta     dd_ddrb
recv:
w2:     lda     dd_icr
        and     #$10
        beq     w2                              ; the drive sent one
        lda     dd_pb                           ; PC strobe: got it
        sta     $c000,y
        iny
        bne     recv
        cli
        lda     #$5a
        sta     $c100
        rts

; "M-" and the letter in A on the command channel
mcmd:   pha
        ldx     #15
        jsr     chkout
        lda     #$4d                            ; M
        jsr     chrout
        lda     #$2d                            ; -
        jsr     chrout
        pla
        jmp     chrout

drive_org = $0500
drive_code:
        .org    drive_org
        sei
        lda     #0
        sta     $1803                           ; port A in
        lda     $180c
        and     #$f1
        ora     #$0a                            ; CA2 pulse on port A access
        sta     $180c
        ldy     #0
d_rx:   lda     $180d
        and     #$10
        beq     d_rx                            ; CB1: a byte is there
        lda     #$10
        sta     $180d
        lda     $1801                           ; read with handshake
        sta     $0600,y
        iny
        bne     d_rx
        lda     #$ff
        sta     $1803                           ; port A out
d_tx:   lda     $0600,y
        eor     #$ff
        sta     $1801                           ; write with handshake
d_ack:  lda     $180d
        and     #$10
        beq     d_ack                           ; CB1: the C64 read it
        lda     #$10
        sta     $180d
        iny
        bne     d_tx
        lda     #0
        sta     $1803
        cli
        rts
        .res    drive_org + 96 - *, $ea
        .reloc
drive_end:

drive71:
        .org    drive_org
        sei
        lda     #0
        sta     $4003                           ; port B in
e_rx:   lda     $400d
        and     #$10
        beq     e_rx                            ; FLAG: a byte is there
        lda     $4001                           ; the read hands the C64 its FLAG
        sta     $0600,y
        iny
        bne     e_rx
        lda     #$ff
        sta     $4003                           ; port B out
e_tx:   lda     $0600,y
        eor     #$ff
        sta     $4001                           ; PC pulse: the C64's FLAG
e_ack:  lda     $400d
        and     #$10
        beq     e_ack                           ; FLAG: the C64 read it
        iny
        bne     e_tx
        lda     #0
        sta     $4003
        cli
        rts
        .res    drive_org + 96 - *, $ea
        .reloc
